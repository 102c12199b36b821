#include "Libpq.h"

#include <dlfcn.h>

namespace {

// The soname of every libpq since PostgreSQL 8.0; Debian's package libpq5.
constexpr const char* kLibpqSoname = "libpq.so.5";

struct CLoaded {
    CLibpq functions;
    std::string strError;
};

CLoaded Load()
{
    CLoaded loaded;
    // Kept loaded for the process's life: Qt's driver, loaded later, uses the same copy.
    void* handle = dlopen(kLibpqSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.strError = std::string("libpq (") + kLibpqSoname +
                          ") cannot be loaded; the site database needs it (Debian's package libpq5, which "
                          "Qt's PostgreSQL driver libqt6sql6-psql brings)";
        return loaded;
    }
    CLibpq& f = loaded.functions;
    f.pfnConninfoParse = reinterpret_cast<decltype(f.pfnConninfoParse)>(dlsym(handle, "PQconninfoParse"));
    f.pfnConninfoFree = reinterpret_cast<decltype(f.pfnConninfoFree)>(dlsym(handle, "PQconninfoFree"));
    f.pfnFreemem = reinterpret_cast<decltype(f.pfnFreemem)>(dlsym(handle, "PQfreemem"));
    if (!f.pfnConninfoParse || !f.pfnConninfoFree || !f.pfnFreemem)
        loaded.strError = std::string(kLibpqSoname) + " lacks libpq's functions";
    return loaded;
}

}  // namespace

const CLibpq* Libpq(std::string& error)
{
    static const CLoaded loaded = Load();   // once, whichever thread asks first
    if (!loaded.strError.empty()) {
        error = loaded.strError;
        return nullptr;
    }
    return &loaded.functions;
}
