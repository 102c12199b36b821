// The Windows resources as Windows itself reads them back from the built
// DORVA4_Test.exe (its path is the first argument): the version resource, the
// manifest, the icon and the About entry's text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Filled by main before the tests run and only read afterwards. It stays empty when no path
// argument is given, which SetUp reports as a failure with the usage text.
std::string g_strExe;

// A path from the Linux side (the tests run under Wine) is reached through Z:.
std::string WindowsPath(std::string path)
{
    // Only a leading slash is rewritten: "/build/a.exe" becomes "Z:/build/a.exe", while "C:\a.exe"
    // and relative paths pass unchanged. The empty check comes first because front() needs at
    // least one character.
    if (!path.empty() && path.front() == '/')
        path = "Z:" + path;
    return path;
}

std::string Text(const std::wstring& wide)
{
    // With a null buffer the first call only returns the byte count. Since the length is passed
    // explicitly, that count has no terminator and fits the string exactly; empty text gives 0 and
    // an empty result.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

class ResourcesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(g_strExe.empty()) << "usage: test_resources_win <path of DORVA4_Test.exe>";
        // Mapped as data, the program's code does not run and its imports are not loaded, so the
        // handle serves for resource lookups only.
        m_hModule = ::LoadLibraryExA(g_strExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_hModule, nullptr) << g_strExe << ": error " << ::GetLastError();
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp has failed, so the handle may still be
        // null.
        if (m_hModule)
            ::FreeLibrary(m_hModule);
    }
    HMODULE m_hModule = nullptr;
};

TEST_F(ResourcesTest, VersionResource)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(g_strExe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    // The pointers VerQueryValueA hands out below point into this buffer, so it must outlive them
    // and must not be resized.
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoA(g_strExe.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    // The project's one version number (CMake's project VERSION).
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, DORVA4_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // Korean, code page 949.
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
    ASSERT_GE(len, sizeof(Translation));
    EXPECT_EQ(translation->language, 0x0412);
    EXPECT_EQ(translation->codePage, 949);

    for (const char* name : {"InternalName", "OriginalFilename", "FileVersion"}) {
        SCOPED_TRACE(name);
        char* value = nullptr;
        // The table's name is language then code page in hexadecimal: 0412, and 03b5 for 949 (3 *
        // 256 + 181). It has to agree with the translation pair checked above.
        const std::string key = std::string("\\StringFileInfo\\041203b5\\") + name;
        ASSERT_TRUE(::VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &len));
        EXPECT_EQ(std::string(value), std::string(name) == "FileVersion" ? DORVA4_VERSION : "DORVA4_Test.exe");
    }
}

TEST_F(ResourcesTest, ManifestAsInvokerWithoutNewControls)
{
    // Windows takes the manifest for starting a program from the resource with ID 1.
    const HRSRC found = ::FindResourceA(m_hModule, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const HGLOBAL loaded = ::LoadResource(m_hModule, found);
    const char* bytes = static_cast<const char*>(::LockResource(loaded));
    ASSERT_NE(bytes, nullptr);
    // The resource has no terminating null, so its length must come from SizeofResource. The
    // locked pointer belongs to the module and is not freed.
    const std::string manifest(bytes, ::SizeofResource(m_hModule, found));
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"(uiAccess="false")"), std::string::npos) << manifest;
    // No dependency on Common Controls 6: the controls keep the classic look.
    EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos) << manifest;
}

TEST_F(ResourcesTest, IconAndAboutEntryText)
{
    // Icon 128 with its 48, 32 and 16 pixel images.
    for (const int size : {48, 32, 16}) {
        SCOPED_TRACE(size);
        const HANDLE icon = ::LoadImageA(m_hModule, MAKEINTRESOURCEA(128), IMAGE_ICON, size, size, 0);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(icon), &info));
        // GetIconInfo creates both bitmaps for the caller, hence the deletes below. A monochrome
        // icon has no colour bitmap; its mask is double height but has the same width, so the
        // width check works for either.
        BITMAP bitmap{};
        ::GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        if (info.hbmColor)
            ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(static_cast<HICON>(icon));
    }
    wchar_t text[128] = {};
    // The size counts wide characters including the terminator, and a missing string returns 0.
    ASSERT_GT(::LoadStringW(m_hModule, 101, text, 128), 0);
    EXPECT_EQ(Text(text), "DORVA4_Test 정보(&A)...");
}

}  // namespace

int main(int argc, char** argv)
{
    // GoogleTest removes its own flags from argv here, so argv[1] is the program path even when a
    // flag such as --gtest_filter came before it.
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_strExe = WindowsPath(argv[1]);
    return RUN_ALL_TESTS();
}
