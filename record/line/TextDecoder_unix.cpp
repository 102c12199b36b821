#include "TextDecoder.h"

#include <iconv.h>

#include <cerrno>

namespace {

constexpr const char* kDefault = "UTF-8";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One converter a thread, opened again only when the encoding changes.
class CConverter {
public:
    ~CConverter() { Close(); }
    iconv_t For(const std::string& name)
    {
        if (m_cd != kNone && name == m_strName)
            return m_cd;
        Close();
        m_cd = iconv_open("UTF-8", name.empty() ? kDefault : name.c_str());
        m_strName = name;
        return m_cd;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    void Close()
    {
        if (m_cd != kNone)
            iconv_close(m_cd);
        m_cd = kNone;
    }
    iconv_t m_cd = kNone;
    std::string m_strName;
};

}  // namespace

bool TextEncodingKnown(const std::string& name)
{
    const iconv_t cd = iconv_open("UTF-8", name.empty() ? kDefault : name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

std::string DecodeText(std::string_view bytes, const std::string& name)
{
    thread_local CConverter converter;
    const iconv_t cd = converter.For(name);
    std::string text;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            text += kReplacement;
        return text;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);   // a fresh start, whatever came before
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[512];
    for (;;) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = inLeft > 0 ? iconv(cd, &in, &inLeft, &out, &outLeft)
                                            : iconv(cd, nullptr, nullptr, &out, &outLeft);
        const int error = errno;
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done != static_cast<std::size_t>(-1)) {
            if (inLeft == 0 && out == buffer)
                break;
            continue;
        }
        if (error == E2BIG)
            continue;
        // A byte that does not start a character here (or a cut one at the end):
        // shown as U+FFFD, and decoding goes on with the next byte.
        text += kReplacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return text;
}
