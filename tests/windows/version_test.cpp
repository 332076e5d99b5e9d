// What Windows and the host read from a built plug-in without running it:
// the version resource, through the same calls Explorer's Details page makes
// (works on velmora.auf2 too, which a 32-bit program can read but not run),
// and the 1.x record's texts, in the code page the 1.x host reads them in.
//
//   velmora_version_tests <plug-in file>      (the expected OriginalFilename
//                                              is the file's own name)
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/raw_filter.h"

namespace {

std::wstring dll_path = L"velmora.auf";

std::wstring widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

std::wstring file_name(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// ---- the version resource --------------------------------------------------

class VersionResource : public testing::Test {
protected:
    std::string block;

    void SetUp() override {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(dll_path.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version resource (error " << GetLastError()
                            << "): velmora_version_resource() in CMake adds it";
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(dll_path.c_str(), 0, size, &block[0]));
    }

    // The value under sub_block, or null when VerQueryValue finds none.
    const void* query(const wchar_t* sub_block, UINT* length) {
        void* value = nullptr;
        *length = 0;
        if (!VerQueryValueW(&block[0], sub_block, &value, length)) return nullptr;
        return value;
    }

    std::wstring string_value(const char* name) {
        const std::wstring key = L"\\StringFileInfo\\040904B0\\" + widen(name);
        UINT length = 0;
        const auto* text = static_cast<const wchar_t*>(query(key.c_str(), &length));
        if (!text) return L"(missing)";
        return std::wstring(text, wcsnlen(text, length));
    }
};

TEST_F(VersionResource, FixedPartIsTheProjectVersion) {
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(query(L"\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = (VELMORA_VERSION_MAJOR << 16) | VELMORA_VERSION_MINOR;
    const DWORD ls = static_cast<DWORD>(VELMORA_VERSION_PATCH) << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u)
        << "not a debug or pre-release build";
}

TEST_F(VersionResource, OneUsEnglishUnicodeBlock) {
    UINT length = 0;
    const auto* pairs = static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(pairs, nullptr);
    ASSERT_EQ(length, 4u) << "one language and code page pair";
    EXPECT_EQ(pairs[0], 0x0409);
    EXPECT_EQ(pairs[1], 1200);
}

TEST_F(VersionResource, StringsNameTheProductAndVersion) {
    const struct {
        const char* name;
        std::wstring expected;
    } cases[] = {
        {"FileVersion", widen(VELMORA_VERSION)},
        {"ProductVersion", widen(VELMORA_VERSION)},
        {"ProductName", L"Velmora"},
        {"LegalCopyright", L"Copyright (c) 2026 The Velmora authors"},
        {"OriginalFilename", file_name(dll_path)},
    };
    for (const auto& c : cases) EXPECT_EQ(string_value(c.name), c.expected) << c.name;

    const std::wstring description = string_value("FileDescription");
    EXPECT_EQ(description.rfind(L"Velmora ", 0), 0u) << description;
}

// ---- the 1.x record's texts ------------------------------------------------

class Record : public testing::Test {
protected:
    HMODULE dll = nullptr;
    const uint8_t* record = nullptr;

    void SetUp() override {
        dll = LoadLibraryW(dll_path.c_str());
        ASSERT_NE(dll, nullptr) << "LoadLibrary failed (error " << GetLastError() << ")";
        typedef void*(__cdecl * table_fn)();
        const auto get_table = reinterpret_cast<table_fn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "GetFilterTable")));
        ASSERT_NE(get_table, nullptr);
        record = static_cast<const uint8_t*>(get_table());
        ASSERT_NE(record, nullptr);
    }
    void TearDown() override {
        if (dll) FreeLibrary(dll);
    }

    int32_t word(int offset) const { return static_cast<int32_t>(raw::word(record, offset)); }
    const char* text(int offset) const { return raw::ptr<const char>(record, offset); }
    const char* text_at(int array_offset, int index) const {
        return raw::ptr<const char* const>(record, array_offset)[index];
    }
};

// The 1.x host reads every text in the system code page, 932 on the
// editor's Japanese Windows; invalid sequences count as a failure.
std::wstring from_cp932(const char* text) {
    const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 0) return L"(not code page 932)";
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

TEST_F(Record, CheckBoxNamesAreJapaneseInCodePage932) {
    ASSERT_EQ(word(raw::check_n_offset), 2);
    EXPECT_EQ(from_cp932(text_at(raw::check_name_offset, 0)), L"YUV422(YUY2相当)");
    EXPECT_EQ(from_cp932(text_at(raw::check_name_offset, 1)), L"YUV420(YV12相当)");
}

TEST_F(Record, NamesThatProjectsKeepAreAscii) {
    // Saved projects find the filter by its name: plain ASCII, the same in
    // every code page.
    EXPECT_STREQ(text(raw::name_offset), "Velmora");
    ASSERT_EQ(word(raw::track_n_offset), 1);
    EXPECT_STREQ(text_at(raw::track_name_offset, 0), "N");
}

TEST_F(Record, InformationCarriesTheProjectVersion) {
    EXPECT_STREQ(text(raw::information_offset),
                 "Velmora " VELMORA_VERSION " - chroma subsampling preview (4:2:2 / 4:2:0)");
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        const int n = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0);
        dll_path.assign(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
        if (n > 1) MultiByteToWideChar(CP_ACP, 0, argv[1], -1, &dll_path[0], n);
    }
    return RUN_ALL_TESTS();
}
