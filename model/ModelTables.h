#pragma once
// The constant tables that turn a unit's model code and kind into what the wizard shows and does.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hr5 {

struct ModelRow {
    std::u16string_view code;
    std::u16string_view name;
    std::int32_t hasSecondImage;
};

struct SeriesRow {
    std::int32_t key;  // a unitKind value
    std::u16string_view series;
};

extern const std::array<ModelRow, 10> ModelTable;
extern const std::array<SeriesRow, 5> SeriesTable;

inline constexpr std::u16string_view kSeriesV2 = u"V2";
inline constexpr std::u16string_view kSeriesV3 = u"V3";
inline constexpr std::u16string_view kSeriesV4 = u"V4";
inline constexpr std::u16string_view kSeriesLC = u"LC";
inline constexpr std::u16string_view kSeriesUnknown = u"UnKnown";

inline constexpr std::u16string_view kTargetV3 = u"03.70";
inline constexpr std::u16string_view kTargetV4 = u"04.60";
inline constexpr std::u16string_view kTargetLC = u"01.60";

std::u16string ModelName(std::u16string_view modelCode);
std::u16string FirmwareSeries(std::int32_t unitKind);
std::u16string TargetVersion(std::int32_t unitKind);
// The target of a series text; empty for a series without one.
std::u16string TargetVersionOfSeries(std::u16string_view series);
std::int32_t NeedsSecondImage(std::u16string_view modelCode);

}  // namespace hr5
