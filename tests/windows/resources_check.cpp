// What Explorer reads from the game program, read the same way: the version
// block (VERSION from game/game.toml), the icon group (the sizes the icon
// generator draws, loadable as an icon) and the manifest (Common Controls 6,
// the same version).
//
//   resources_check.exe PROGRAM VERSION
//
// Prints "ok: ..." or "FAILED: ..." per check; exit code 0 when all pass.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

// A failed check is counted and the run goes on, so one run reports as many faults as it can
// reach; wmain turns the count into the exit code.
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++g_failures;
}

// Null gives an empty string, and a unit of 128 or above becomes '?', so the printed text stays
// ASCII.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
}

// Looks only under US English (0409) with the Unicode code page (04B0); a string filed under
// another pair is not found and comes back empty. The value points into the block, so narrow
// copies it out.
std::string version_string(const std::vector<char>& block, const wchar_t* name) {
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return {};
    return narrow(value);
}

#pragma pack(push, 2)
// Packed to 2 bytes an entry takes 14 bytes, as it does in the resource; default alignment would
// pad it to 16 and shift each entry after the first.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: resources_check PROGRAM VERSION\n");
        return 2;
    }
    const wchar_t* program = argv[1];
    const std::string version = narrow(argv[2]);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    std::vector<char> block(size);
    const bool have_block = size > 0 && GetFileVersionInfoW(program, 0, size, block.data());
    check(have_block, "the program has a version block");
    if (have_block) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        char fixed_text[64] = "";
        // The four parts sit in two DWORDs, two 16-bit halves each: 1.2.3 is 0x00010002 and
        // 0x00030000. The fourth part is not compared. If the query fails, the text stays empty.
        if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
            std::snprintf(fixed_text, sizeof fixed_text, "%lu.%lu.%lu", HIWORD(fixed->dwFileVersionMS),
                          LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
        check(version == fixed_text, "the fixed file version is " + version + " (" + fixed_text + ")");
        const std::string file_version = version_string(block, L"FileVersion");
        const std::string product_version = version_string(block, L"ProductVersion");
        check(file_version == version && product_version == version,
              "FileVersion and ProductVersion are " + version + " (" + file_version + ", " + product_version + ")");
        check(version_string(block, L"ProductName") == "Dusk Abbey", "the product name is Dusk Abbey");
    }

    // Mapped for its resources alone: the program's entry point does not run and its imports are
    // not loaded.
    const HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module != nullptr, "the program loads as a resource file");
    if (!module) return 1;

    // The first icon group is the one Explorer and the window class show.
    std::set<int> sizes;
    if (HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))) {  // RT_GROUP_ICON
        const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
        const DWORD length = SizeofResource(module, group);
        // The entries follow a 6-byte header whose last two bytes hold their count, low byte
        // first: 06 00 is 6. A missing or shorter resource counts as none.
        const WORD count = bytes && length >= 6 ? static_cast<WORD>(bytes[4] | bytes[5] << 8) : 0;
        // Stops at the first entry that would reach past the resource; six entries need 6 + 6 * 14
        // = 90 bytes.
        for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupEntry) <= length; ++i) {
            GroupEntry e;
            std::memcpy(&e, bytes + 6 + i * sizeof(GroupEntry), sizeof e);
            // One byte cannot hold 256, so the format writes it as 0. Entries of one width but
            // different colour depths merge in the set.
            sizes.insert(e.width == 0 ? 256 : e.width);
        }
    }
    const std::set<int> expected{16, 24, 32, 48, 64, 256};
    std::string listed;
    for (const int s : sizes) listed += " " + std::to_string(s);
    // The sets must be equal, so an extra size fails just as a missing one does.
    check(sizes == expected, "the icon group holds 16, 24, 32, 48, 64 and 256 pixels (" + listed + " )");
    const HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0);
    check(icon != nullptr, "the 32-pixel icon loads");
    if (icon) {
        // Not an empty picture: the tower, the moon and the sky differ.
        ICONINFO info{};
        bool varied = false;
        // GetIconInfo hands over copies of the bitmaps, which DestroyIcon does not free; they are
        // deleted separately below.
        if (GetIconInfo(static_cast<HICON>(icon), &info) && info.hbmColor) {
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof bi.bmiHeader;
            bi.bmiHeader.biWidth = 32;
            bi.bmiHeader.biHeight = -32;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            std::vector<DWORD> pixels(32 * 32);
            HDC dc = GetDC(nullptr);
            if (GetDIBits(dc, info.hbmColor, 0, 32, pixels.data(), &bi, DIB_RGB_COLORS) == 32) {
                std::set<DWORD> colours;
                // The mask drops the top byte, so pixels differing only in alpha count as one
                // colour.
                for (const DWORD p : pixels) colours.insert(p & 0xFFFFFF);
                varied = colours.size() >= 8;
            }
            ReleaseDC(nullptr, dc);
            DeleteObject(info.hbmColor);
            if (info.hbmMask) DeleteObject(info.hbmMask);
        }
        check(varied, "the 32-pixel icon shows a picture (8 colours or more)");
        DestroyIcon(static_cast<HICON>(icon));
    }

    std::string manifest;
    if (HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, r)));
        // The resource need not end in a zero, so its length comes from SizeofResource. Without a
        // manifest the string stays empty and the searches below fail.
        if (bytes) manifest.assign(bytes, SizeofResource(module, r));
    }
    check(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos,
          "the manifest asks for Common Controls 6");
    // No closing quote follows the version, so a fourth part may: 1.2.3 also matches 1.2.3.0.
    check(manifest.find("name=\"DuskAbbey\" version=\"" + version) != std::string::npos,
          "the manifest's identity carries the version");
    check(manifest.find(">UTF-8</activeCodePage>") != std::string::npos, "the manifest keeps the UTF-8 code page");
    FreeLibrary(module);
    return g_failures == 0 ? 0 : 1;
}
