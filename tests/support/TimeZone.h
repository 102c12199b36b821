#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// Sets the process's time zone for a scope, to a POSIX rule ("KST-9": nine hours
// ahead of UTC), which needs no zone database on Linux or Windows.
class CTimeZone {
public:
    explicit CTimeZone(const char* rule)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        Set(rule);
    }
    ~CTimeZone() { Set(m_old ? m_old->c_str() : nullptr); }
    CTimeZone(const CTimeZone&) = delete;
    CTimeZone& operator=(const CTimeZone&) = delete;

private:
    static void Set(const char* rule)
    {
#ifdef _WIN32
        ::_putenv_s("TZ", rule ? rule : "");
        ::_tzset();
#else
        if (rule)
            ::setenv("TZ", rule, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    std::optional<std::string> m_old;
};
