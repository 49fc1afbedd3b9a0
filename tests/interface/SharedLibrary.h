#ifndef VANTRELL_TESTS_INTERFACE_SHAREDLIBRARY_H
#define VANTRELL_TESTS_INTERFACE_SHAREDLIBRARY_H

// A library loaded by path as a host loads the driver: dlopen on Linux,
// LoadLibrary on Windows. Unloaded when the object goes.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace vtest {

class SharedLibrary {
public:
    explicit SharedLibrary(const char *path)
    {
#if defined(_WIN32)
        handle = LoadLibraryA(path);
        if (!handle)
            failure = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            failure = dlerror();
#endif
    }

    ~SharedLibrary()
    {
        if (!handle)
            return;
#if defined(_WIN32)
        FreeLibrary(handle);
#else
        dlclose(handle);
#endif
    }

    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // True when the library is in this process already (loaded before).
    static bool isLoaded(const char *path)
    {
#if defined(_WIN32)
        return GetModuleHandleA(path) != nullptr;
#else
        void *resident = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (resident)
            dlclose(resident);
        return resident != nullptr;
#endif
    }

    bool loaded() const
    {
        return handle != nullptr;
    }
    const std::string &error() const
    {
        return failure;
    }

    // The address of an exported name; null when there is none.
    void *symbol(const char *name) const
    {
#if defined(_WIN32)
        return reinterpret_cast<void *>(GetProcAddress(handle, name));
#else
        return dlsym(handle, name);
#endif
    }

private:
#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void *handle = nullptr;
#endif
    std::string failure;
};

} // namespace vtest

#endif
