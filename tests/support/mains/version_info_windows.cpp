// version_info FILE: prints what Windows itself reads from a program's resources, one NAME=VALUE
// line each: the fixed file and product versions, every string of the version information in its
// first translation (through GetFileVersionInfoW and VerQueryValueW), and the application manifest
// (RT_MANIFEST 1) as "manifest=" followed by its text on the lines after it. Exit 1 naming the
// call that failed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text, int length = -1) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();  // the terminating zero
  return out;
}

int fail(const char* what) {
  std::fprintf(stderr, "version_info: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

// NAME=a.b.c.d from a fixed version's two halves.
void printVersion(const char* name, DWORD high, DWORD low) {
  std::printf("%s=%u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
              unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_info FILE\n");
    return 2;
  }
  const wchar_t* file = argv[1];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return fail("GetFileVersionInfoSizeW");
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(file, 0, size, info.data())) return fail("GetFileVersionInfoW");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof *fixed) {
    return fail("VerQueryValueW(\\)");
  }
  printVersion("FixedFileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  printVersion("FixedProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  std::printf("FileType=%lu\n", fixed->dwFileType);

  struct translation {
    WORD language;
    WORD codePage;
  }* translations = nullptr;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof *translations) {
    return fail("VerQueryValueW(Translation)");
  }
  std::printf("Translation=%04x %u\n", translations->language, translations->codePage);
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
             translations->codePage, name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&value), &length) && value) {
      std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
    }
  }

  HMODULE image =
      LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!image) return fail("LoadLibraryExW");
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!found) return fail("FindResourceW(RT_MANIFEST 1)");
  HGLOBAL loaded = LoadResource(image, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return fail("LoadResource");
  std::printf("manifest=\n");
  std::fwrite(bytes, 1, SizeofResource(image, found), stdout);
  std::fflush(stdout);
  FreeLibrary(image);
  return 0;
}
