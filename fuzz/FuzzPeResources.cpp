// Any bytes as a PE file: loading either fails with a reason or yields resources whose views lie in
// the buffer; every view is read, and the typed readers run over what they find.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resources/DialogTemplate.h"
#include "resources/ImageResources.h"
#include "resources/PeResources.h"
#include "resources/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto loaded = hr5::PeFile::FromBytes(std::vector<std::uint8_t>(data, data + size));
    if (!loaded.file) return 0;
    const hr5::PeFile& file = *loaded.file;
    unsigned sum = 0;
    for (const auto& r : file.Resources()) {
        for (std::uint8_t b : r.data) sum += b;
        if (r.type.Matches(hr5::ResourceName::Id(hr5::RT_DIALOG))) (void)hr5::ParseDialogTemplate(r.data);
        if (r.type.Matches(hr5::ResourceName::Id(hr5::RT_BITMAP)) && !r.name.isName) {
            (void)hr5::LoadBitmapFile(file, r.name.id);
        }
        if (r.type.Matches(hr5::ResourceName::Id(hr5::RT_GROUP_ICON)) && !r.name.isName) {
            (void)hr5::LoadIconFile(file, r.name.id);
        }
        if (r.type.Matches(hr5::ResourceName::Id(hr5::RT_STRING)) && !r.name.isName && r.name.id > 0) {
            sum += static_cast<unsigned>(hr5::LoadString(file, (r.name.id - 1) * 16 + 15).size());
        }
    }
    return static_cast<int>(sum & 0);
}
