// Any bytes as a dialog template, in both forms (the first four bytes choose the extended one).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "resources/DialogTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto dialog = hr5::ParseDialogTemplate(std::span<const std::uint8_t>(data, size), &error);
    if (dialog) {
        for (const auto& item : dialog->items) (void)item.ClassName();
    }
    return 0;
}
