// Reading what tests/support/recorder.cpp wrote: how the program that stood in for another one
// was started.
#pragma once
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace pdtest {

struct Record {
    bool found = false;
    std::wstring commandLine;
    std::vector<std::wstring> args;
};

inline Record ReadRecord(const std::wstring& path) {
    Record r;
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return r;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text(bytes.size(), L'\0');
    text.resize(
        static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                  text.data(), static_cast<int>(text.size()))));
    r.found = true;
    size_t pos = 0;
    for (size_t nl; (nl = text.find(L'\n', pos)) != std::wstring::npos; pos = nl + 1) {
        if (pos == 0)
            r.commandLine = text.substr(0, nl);
        else
            r.args.push_back(text.substr(pos, nl - pos));
    }
    return r;
}

// The record at `path` once the recorder has written it, pumping messages meanwhile; found is
// false when none came within `ms` milliseconds.
inline Record AwaitRecord(const std::wstring& path, int ms) {
    Record r;
    WaitFor([&] { return (r = ReadRecord(path)).found; }, ms);
    return r;
}

} // namespace pdtest
