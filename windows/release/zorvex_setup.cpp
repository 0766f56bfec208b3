// zorvex-setup.exe: what install.bat and uninstall.bat ask and cmd.exe cannot answer: where the
// host keeps its page, whether its python312.dll is 64-bit CPython 3.12 (the PE header and the
// version resource), whether the page already holds the strategy, whether the host has the
// modules loaded, and which packages a bundle lacks.
//
//   zorvex-setup inspect-install   SETFILE HOSTFOLDER [--python PATH]
//   zorvex-setup inspect-uninstall SETFILE HOSTFOLDER
//   zorvex-setup registered        PAGEFOLDER      (exit 0 when both files hold the strategy)
//
// It writes nothing but SETFILE, `set` lines for the batch file to call. When it refuses it
// prints one line (what it found and what is needed) and exits 1; a mistake in the arguments
// exits 2. It never changes a file of the host: the batch files do that.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const wchar_t kHtml[] = L"index.html";
const wchar_t kJs[] = L"scripts.js";
const wchar_t kSavedSuffix[] = L".before-zorvex";
const wchar_t kDll[] = L"python312.dll";
const wchar_t kBundleFolder[] = L"_internal";
const wchar_t* const kModules[] = {L"Zorvex.cp312-win_amd64.pyd", L"Add_strategy_Zorvex.cp312-win_amd64.pyd"};
// What the installer's fragments leave in each file: the menu entry, the page script's function.
const char kHtmlMark[] = "Raise the Zorvex";
const char kJsMark[] = "toggleZorvexOptions";
constexpr std::uint16_t kMachineAmd64 = 0x8664;

// A refusal: the one line the user reads.
struct Refusal {
  std::wstring line;
};

void print(const std::wstring& text) {
  // The console's code page, as cmd.exe's own messages.
  UINT page = GetConsoleOutputCP();
  if (page == 0) page = GetOEMCP();
  int size = WideCharToMultiByte(page, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(page, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  bytes += "\r\n";
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool holds(const fs::path& path, const char* mark) {
  std::optional<std::string> text = read_bytes(path);
  return text && text->find(mark) != std::string::npos;
}

fs::path saved_copy(const fs::path& file) { return fs::path(file.wstring() + kSavedSuffix); }

// The folder with index.html and scripts.js: the host folder itself or its _internal.
std::optional<fs::path> page_folder(const fs::path& host) {
  for (const fs::path& folder : {host, host / kBundleFolder}) {
    if (is_file(folder / kHtml) && is_file(folder / kJs)) return folder;
  }
  return std::nullopt;
}

Refusal no_page(const std::wstring& command, const fs::path& host) {
  std::vector<std::wstring> programs;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(host, error)) {
    if (entry.path().extension() == L".exe") programs.push_back(entry.path().filename().wstring());
  }
  std::wstring where = L"no index.html and scripts.js in " + host.wstring() + L" or its " + kBundleFolder;
  if (programs.size() == 1 && !is_folder(host / kBundleFolder)) {
    return {command + L": " + where + L", only " + programs[0] +
            L": a one-file bundle unpacks its page anew at every start, so the modules must be added when the "
            L"bundle is built"};
  }
  return {command + L": " + where + L": give the folder of the host's page"};
}

// A PE file's version resource: its four numbers.
struct Version {
  unsigned parts[4] = {};
  bool known = false;

  bool is_312() const { return known && parts[0] == 3 && parts[1] == 12; }
  // "3.12.9" for the interpreter (its third number is micro * 1000 + release level * 10 + serial),
  // all four numbers for any other file.
  std::wstring text() const {
    if (is_312()) return L"3.12." + std::to_wstring(parts[2] / 1000u);
    std::wstring out;
    for (unsigned part : parts) out += (out.empty() ? L"" : L".") + std::to_wstring(part);
    return out;
  }
};

Version file_version(const fs::path& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof(*info)) {
    return {};
  }
  return {{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
           LOWORD(info->dwFileVersionLS)},
          true};
}

std::wstring machine_name(std::uint16_t machine) {
  switch (machine) {
    case 0x014c:
      return L"32-bit (x86)";
    case kMachineAmd64:
      return L"64-bit (x64)";
    case 0xaa64:
      return L"ARM64";
    default:
      return L"of machine type " + std::to_wstring(machine);
  }
}

// The machine field of a PE file's header, or nothing when the file is no PE file.
std::optional<std::uint16_t> pe_machine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[64] = {};
  if (!in.read(head, sizeof head) || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  std::uint32_t offset = 0;
  std::memcpy(&offset, head + 0x3c, sizeof offset);
  char pe[6] = {};
  if (!in.seekg(offset) || !in.read(pe, sizeof pe) || std::string(pe, 4) != std::string("PE\0\0", 4)) {
    return std::nullopt;
  }
  std::uint16_t machine = 0;
  std::memcpy(&machine, pe + 4, sizeof machine);
  return machine;
}

void refuse_not_pe(const std::wstring& command, const fs::path& file) {
  if (!pe_machine(file)) {
    throw Refusal{command + L": " + file.wstring() + L" is no Windows program or DLL" +
                  L": the modules need the python312.dll of a 64-bit CPython 3.12"};
  }
}

// Refuses a python312.dll that is not 64-bit CPython 3.12.
void check_dll(const std::wstring& command, const fs::path& dll) {
  refuse_not_pe(command, dll);
  std::optional<std::uint16_t> machine = pe_machine(dll);
  const std::wstring needed = L": the modules need the python312.dll of a 64-bit CPython 3.12";
  Version version = file_version(dll);
  std::wstring found = dll.wstring() + L" is " + machine_name(*machine);
  found += version.known ? L", version " + version.text() : std::wstring(L", with no version");
  if (*machine != kMachineAmd64 || !version.is_312()) {
    throw Refusal{command + L": " + found + needed};
  }
}

fs::path from_utf8(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), size);
  return fs::path(wide);
}

// The python312.dll that a python.exe loads: beside it, or in the `home` that a venv's
// pyvenv.cfg (beside it or one folder up) names.
std::optional<fs::path> dll_of(const fs::path& python) {
  fs::path folder = python.parent_path();
  if (is_file(folder / kDll)) return folder / kDll;
  for (const fs::path& cfg : {folder / L"pyvenv.cfg", folder.parent_path() / L"pyvenv.cfg"}) {
    std::ifstream in(cfg);
    std::string line;
    while (std::getline(in, line)) {
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals);
      key.erase(key.find_last_not_of(" \t") + 1);
      if (key != "home") continue;
      std::string value = line.substr(equals + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\r") + 1);
      fs::path home = from_utf8(value);
      if (is_file(home / kDll)) return home / kDll;
    }
  }
  return std::nullopt;
}

// Refuses a module that cannot be replaced: the host has it loaded (Windows then refuses to open
// it for writing with no sharing), or the file may not be written at all.
void refuse_in_use(const std::wstring& command, const fs::path& page) {
  for (const wchar_t* module : kModules) {
    fs::path file = page / module;
    if (!is_file(file)) continue;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      throw Refusal{command + L": " + file.wstring() + L" is in use by the running host: close the host, then run " +
                    command + L" again"};
    }
    throw Refusal{command + L": " + file.wstring() + L" cannot be replaced (Windows error " + std::to_wstring(error) +
                  L"): it must be writable, and not read-only"};
  }
}

// The `set` lines for the batch file; a % in a value is doubled, so that `call` keeps it.
class SetFile {
 public:
  void add(const std::wstring& name, const std::wstring& value) {
    std::wstring escaped;
    for (wchar_t c : value) {
      escaped += c;
      if (c == L'%') escaped += L'%';
    }
    text_ += L"set \"" + name + L"=" + escaped + L"\"\r\n";
  }
  void add(const std::wstring& name, bool value) { add(name, std::wstring(value ? L"1" : L"0")); }

  bool write(const fs::path& path) const {
    UINT page = GetConsoleOutputCP();
    if (page == 0) page = GetOEMCP();
    int size =
        WideCharToMultiByte(page, 0, text_.c_str(), static_cast<int>(text_.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(page, 0, text_.c_str(), static_cast<int>(text_.size()), bytes.data(), size, nullptr, nullptr);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
  }

 private:
  std::wstring text_;
};

fs::path own_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A requirement line of requirements.txt ("imageio>=2.31.1") and the name it imports.
struct Requirement {
  std::wstring line;
  std::wstring module;
};

std::vector<Requirement> requirements() {
  std::vector<Requirement> found;
  std::ifstream in(own_folder() / L"requirements.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t end = line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
    std::string name = line.substr(0, end);
    std::string module;
    for (char c : name) module += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (module == "pillow") module = "PIL";  // the one whose import name is not its own
    found.push_back({std::wstring(line.begin(), line.end()), std::wstring(module.begin(), module.end())});
  }
  return found;
}

// A package shows in a one-folder bundle as its folder, a module file or an extension module.
bool visible(const fs::path& folder, const std::wstring& module) {
  if (is_folder(folder / module) || is_file(folder / (module + L".py")) || is_file(folder / (module + L".pyc"))) {
    return true;
  }
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::wstring name = entry.path().filename().wstring();
    if (name.starts_with(module + L".") && entry.path().extension() == L".pyd") return true;
  }
  return false;
}

void report_missing_packages(const fs::path& page) {
  std::vector<Requirement> missing;
  for (const Requirement& requirement : requirements()) {
    if (!visible(page, requirement.module)) missing.push_back(requirement);
  }
  if (!is_file(page / L"_tkinter.pyd")) {
    print(L"install: " + page.wstring() +
          L" has no _tkinter.pyd: if the host reports No module named '_tkinter', it was bundled without tkinter, "
          L"which Zorvex needs and which cannot be added afterwards");
  }
  if (missing.empty()) return;
  std::wstring names, specs;
  for (const Requirement& requirement : missing) {
    names += (names.empty() ? L"" : L", ") + requirement.module;
    specs += L" \"" + requirement.line + L"\"";
  }
  print(L"install: Zorvex needs " + names + L", found in " + page.wstring() +
        L" neither as folders nor as files (packages inside the bundle's archive cannot be seen from outside; if "
        L"the host starts without \"No module named\", they are there). To add them with their own dependencies, "
        L"with a 64-bit CPython 3.12 that has pip (its python.exe, or py -3.12):");
  print(L"    \"C:\\path\\to\\python.exe\" -m pip install --target \"" + page.wstring() + L"\"" + specs);
  print(L"  (pip keeps what the folder already holds: it warns that those folders exist.)");
}

struct Arguments {
  fs::path set_file, host, python;
};

Arguments parse(const std::wstring& command, int argc, wchar_t** argv, bool python_allowed) {
  Arguments parsed;
  std::vector<std::wstring> plain;
  for (int i = 3; i < argc; ++i) {
    std::wstring argument = argv[i];
    if (python_allowed && argument == L"--python") {
      if (i + 1 >= argc) throw Refusal{command + L": --python needs the path of the host's python.exe"};
      parsed.python = fs::absolute(argv[++i]);
    } else if (argument.starts_with(L"-")) {
      throw Refusal{command + L": unknown option " + argument};
    } else {
      plain.push_back(argument);
    }
  }
  if (plain.size() != 1) {
    throw Refusal{command + L": usage: " + command + L" HOSTFOLDER" + (python_allowed ? L" [--python PATH]" : L"")};
  }
  std::wstring host = plain[0];
  // "C:\Host\" reaches a program as C:\Host" (the backslash escapes the quote).
  while (host.size() > 3 && (host.back() == L'\\' || host.back() == L'/' || host.back() == L'"')) host.pop_back();
  parsed.host = fs::absolute(host);
  parsed.set_file = argv[2];
  if (!is_folder(parsed.host)) throw Refusal{command + L": no folder " + parsed.host.wstring()};
  return parsed;
}

// ", found python313.dll" for the interpreter DLLs of other releases in a folder, else "".
std::wstring other_interpreters(const fs::path& folder) {
  std::wstring found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::wstring name = entry.path().filename().wstring();
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    if (name.starts_with(L"python3") && name.ends_with(L".dll") && name != L"python3.dll") {
      found += (found.empty() ? L", found " : L", ") + entry.path().filename().wstring();
    }
  }
  return found;
}

// Where the page is, which python.exe registers it now (if any), whether the original page is
// to be saved, and what the page already holds.
SetFile inspect_install(int argc, wchar_t** argv) {
  const std::wstring command = L"install";
  Arguments arguments = parse(command, argc, argv, true);
  std::optional<fs::path> found = page_folder(arguments.host);
  if (!found) throw no_page(command, arguments.host);
  fs::path page = *found;

  SetFile set;
  set.add(L"ZX_PAGE", page.wstring());
  if (!arguments.python.empty()) {
    if (!is_file(arguments.python)) throw Refusal{command + L": no file " + arguments.python.wstring()};
    refuse_not_pe(command, arguments.python);
    std::optional<fs::path> dll = dll_of(arguments.python);
    if (!dll) {
      throw Refusal{command + L": no python312.dll beside " + arguments.python.wstring() +
                    L" nor in the home its pyvenv.cfg names" + other_interpreters(arguments.python.parent_path()) +
                    L": the modules need a 64-bit CPython 3.12"};
    }
    check_dll(command, *dll);
    set.add(L"ZX_PYTHON", arguments.python.wstring());
    set.add(L"ZX_PIP", true);
  } else {
    fs::path dll = page / kDll;
    if (!is_file(dll)) {
      throw Refusal{command + L": no python312.dll beside the page in " + page.wstring() + other_interpreters(page) +
                    L" (a one-folder bundle keeps it there); for a host run by CPython 3.12 give its interpreter: "
                    L"install HOSTFOLDER --python C:\\path\\to\\python.exe"};
    }
    check_dll(command, dll);
    // The bundle's own python.exe, where it has one, can register the page now.
    fs::path python = page / L"python.exe";
    bool usable = is_file(python) && pe_machine(python) == kMachineAmd64;
    set.add(L"ZX_PYTHON", usable ? python.wstring() : std::wstring());
    set.add(L"ZX_PIP", false);
  }
  refuse_in_use(command, page);

  // The original is saved once: a saved copy is never replaced, and a page that already holds
  // the strategy is not the original.
  bool saved_before = true, patched = false;
  for (const wchar_t* name : {kHtml, kJs}) {
    if (is_file(saved_copy(page / name))) continue;
    saved_before = false;
    if (holds(page / name, name == kHtml ? kHtmlMark : kJsMark)) patched = true;
  }
  set.add(L"ZX_SAVED_BEFORE", saved_before);
  set.add(L"ZX_SAVE", !saved_before && !patched);
  set.add(L"ZX_PATCHED", patched);
  if (!set.write(arguments.set_file)) throw Refusal{command + L": cannot write " + arguments.set_file.wstring()};
  if (arguments.python.empty()) report_missing_packages(page);
  return set;
}

SetFile inspect_uninstall(int argc, wchar_t** argv) {
  const std::wstring command = L"uninstall";
  Arguments arguments = parse(command, argc, argv, false);
  std::optional<fs::path> found = page_folder(arguments.host);
  if (!found) throw no_page(command, arguments.host);
  refuse_in_use(command, *found);
  SetFile set;
  set.add(L"ZX_PAGE", found->wstring());
  set.add(L"ZX_SAVED_BEFORE", is_file(saved_copy(*found / kHtml)) && is_file(saved_copy(*found / kJs)));
  if (!set.write(arguments.set_file)) throw Refusal{command + L": cannot write " + arguments.set_file.wstring()};
  return set;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring action = argc > 1 ? argv[1] : L"";
  if (action == L"registered" && argc == 3) {
    fs::path page = argv[2];
    return holds(page / kHtml, kHtmlMark) && holds(page / kJs, kJsMark) ? 0 : 1;
  }
  if (argc < 3 || (action != L"inspect-install" && action != L"inspect-uninstall")) {
    print(L"zorvex-setup: run by install.bat and uninstall.bat, not by hand");
    return 2;
  }
  try {
    if (action == L"inspect-install") {
      inspect_install(argc, argv);
    } else {
      inspect_uninstall(argc, argv);
    }
  } catch (const Refusal& refusal) {
    print(refusal.line);
    return 1;
  } catch (const std::exception& error) {
    print(L"zorvex-setup: " + std::wstring(error.what(), error.what() + std::strlen(error.what())));
    return 1;
  }
  return 0;
}
