#pragma once

// A GDAL virtual file system that reads the local files beneath it and
// counts the bytes read through it: "/vsicounting/" followed by a local path
// is that file, read only. What a driver reads to answer a call, however it
// answers (a fetch by FID that reads the file from its start shows as the
// file's size), is the count's growth over the call.

#include <QtGlobal>
#include <cpl_vsi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace Quillmere::Tests {

class CountingFileSystem
{
public:
    static constexpr const char* kPrefix = "/vsicounting/";

    // Installs the file system once per process.
    static void install()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            VSIFilesystemPluginCallbacksStruct* callbacks = VSIAllocFilesystemPluginCallbacksStruct();
            callbacks->stat = &stat;
            callbacks->open = &open;
            callbacks->tell = &tell;
            callbacks->seek = &seek;
            callbacks->read = &read;
            callbacks->eof = &eof;
            callbacks->close = &close;
            VSIInstallPluginHandler(kPrefix, callbacks);
            VSIFreeFilesystemPluginCallbacksStruct(callbacks);
        });
    }

    static qint64 bytesRead() { return counted().load(); }

private:
    static std::atomic<qint64>& counted()
    {
        static std::atomic<qint64> bytes { 0 };
        return bytes;
    }

    // The local path of a name as GDAL hands it to the callbacks: what
    // follows the prefix.
    static std::string localPath(const char* name) { return std::string("/") + name; }

    static int stat(void*, const char* name, VSIStatBufL* buffer, int flags)
    {
        return VSIStatExL(localPath(name).c_str(), buffer, flags);
    }
    static void* open(void*, const char* name, const char* access)
    {
        // Read only: a driver that would write a file beside the data (GML's
        // schema) does without it.
        if (access == nullptr || std::strchr(access, 'w') != nullptr || std::strchr(access, 'a') != nullptr
            || std::strchr(access, '+') != nullptr)
            return nullptr;
        return VSIFOpenL(localPath(name).c_str(), "rb");
    }
    static vsi_l_offset tell(void* file) { return VSIFTellL(static_cast<VSILFILE*>(file)); }
    static int seek(void* file, vsi_l_offset offset, int whence)
    {
        return VSIFSeekL(static_cast<VSILFILE*>(file), offset, whence);
    }
    static size_t read(void* file, void* buffer, size_t size, size_t count)
    {
        const size_t items = VSIFReadL(buffer, size, count, static_cast<VSILFILE*>(file));
        counted().fetch_add(qint64(items * size));
        return items;
    }
    static int eof(void* file) { return VSIFEofL(static_cast<VSILFILE*>(file)); }
    static int close(void* file) { return VSIFCloseL(static_cast<VSILFILE*>(file)); }
};

} // namespace Quillmere::Tests
