/*
 * Constant look-up tables for a unit's model code and its kind. FindModel scans ModelTable for an
 * exact code. ModelName and NeedsSecondImage use that row, falling back to "***" and 0 when no row
 * matches. FirmwareSeries takes the first SeriesTable row whose key equals the kind, and falls
 * back to the unknown series. TargetVersion chains that series into TargetVersionOfSeries.
 */
#include "model/ModelTables.h"

namespace hr5 {

const std::array<ModelRow, 10> ModelTable{{
    {u"00", u"KR-A1E", 1},
    {u"01", u"KR-A2E", 1},
    {u"02", u"KR-A2", 0},
    {u"03", u"KR-B1E", 1},
    {u"04", u"KR-B2E", 1},
    {u"05", u"KR-B2", 0},
    {u"06", u"KR-B1ES", 1},
    {u"07", u"KR-B2ES", 1},
    {u"08", u"KR-B2S", 0},
    {u"09", u"KR-C2", 0},
}};

// Keys 2 and 0 map to the unknown series, as does any kind that is not listed.
const std::array<SeriesRow, 5> SeriesTable{{
    {2, kSeriesUnknown},
    {3, kSeriesV3},
    {4, kSeriesV4},
    {1, kSeriesLC},
    {0, kSeriesUnknown},
}};

namespace {
// A linear scan; the table has ten unique codes, so at most one row can match.
const ModelRow* FindModel(std::u16string_view code) {
    for (const auto& row : ModelTable) {
        if (row.code == code) return &row;
    }
    return nullptr;
}
}  // namespace

std::u16string ModelName(std::u16string_view modelCode) {
    const ModelRow* row = FindModel(modelCode);
    return std::u16string(row ? row->name : u"***");
}

std::u16string FirmwareSeries(std::int32_t unitKind) {
    for (const auto& row : SeriesTable) {
        if (row.key == unitKind) return std::u16string(row.series);
    }
    return std::u16string(kSeriesUnknown);
}

// Any series without a target, the unknown one included, gives empty text.
std::u16string TargetVersionOfSeries(std::u16string_view series) {
    if (series == kSeriesV3) return std::u16string(kTargetV3);
    if (series == kSeriesV4) return std::u16string(kTargetV4);
    if (series == kSeriesLC) return std::u16string(kTargetLC);
    return {};
}

std::u16string TargetVersion(std::int32_t unitKind) {
    return TargetVersionOfSeries(FirmwareSeries(unitKind));
}

std::int32_t NeedsSecondImage(std::u16string_view modelCode) {
    const ModelRow* row = FindModel(modelCode);
    return row ? row->hasSecondImage : 0;
}

}  // namespace hr5
