#pragma once
// Security attributes that admit the current user alone: full access, inherited by what a folder
// holds, nothing inherited from above. For the staging folder and the transcript file.
#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

namespace hr5 {

class OwnerOnlyAccess {
public:
    OwnerOnlyAccess() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        wchar_t* sid = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
            const std::wstring text = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
            ::LocalFree(sid);
            if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                       nullptr)) {
                attributes_.lpSecurityDescriptor = descriptor_;
            }
        }
        ::CloseHandle(token);
    }
    ~OwnerOnlyAccess() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
    OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

    // Null when the user's identity could not be had: the caller then makes nothing.
    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }
    // The access list alone, for what exists already; null as get().
    PACL Dacl() const {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (!descriptor_ || !::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) || !present) {
            return nullptr;
        }
        return dacl;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace hr5
