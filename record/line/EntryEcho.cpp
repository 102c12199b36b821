#include "EntryEcho.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

CEntryEcho::~CEntryEcho()
{
    // Overwritten before it goes: it is an access code.
    std::fill(m_strCode.begin(), m_strCode.end(), '\0');
}

void CEntryEcho::Start(std::string code)
{
    std::fill(m_strCode.begin(), m_strCode.end(), '\0');
    m_strCode = std::move(code);
    m_bLeading = !m_strCode.empty();
    m_nCarry = 0;
}

void CEntryEcho::EndEcho()
{
    m_bLeading = false;
    m_nCarry = 0;
}

std::size_t CEntryEcho::Remove(char* bytes, std::size_t count)
{
    if (m_strCode.empty() || count == 0)
        return 0;
    const std::size_t length = m_strCode.size();
    const auto mark = [](std::vector<bool>& v, std::size_t from, std::size_t to, bool value) {
        std::fill(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to), value);
    };
    std::vector<bool> echo(count, false);
    std::size_t i = 0;

    // The echo from the first byte on, or a repeat the last read ended inside, goes on.
    if (m_bLeading || m_nCarry > 0) {
        std::size_t at = m_nCarry;   // bytes of the repeat under way
        std::size_t here = 0;        // of them, in this read
        while (i < count && bytes[i] == m_strCode[at]) {
            echo[i++] = true;
            ++here;
            if (++at == length) {
                at = here = 0;
                if (!m_bLeading)
                    break;
            }
        }
        m_nCarry = at;
        if (i < count) {
            // Cut short: not a repeat; its bytes in this read are the terminal's.
            mark(echo, i - here, i, false);
            i -= here;
            m_nCarry = 0;
            m_bLeading = false;
        }
    }
    if (i < count) {
        const std::string_view view(bytes, count);
        std::size_t end = i;
        for (std::size_t at = view.find(m_strCode, i); at != std::string_view::npos;
             at = view.find(m_strCode, at + length)) {
            mark(echo, at, at + length, true);
            end = at + length;
        }
        for (std::size_t k = std::min(length - 1, count - end); k >= kMinCarry && k > 0; --k) {
            if (view.substr(count - k) == std::string_view(m_strCode).substr(0, k)) {
                mark(echo, count - k, count, true);
                m_nCarry = k;
                break;
            }
        }
    }

    std::size_t kept = 0;
    for (std::size_t j = 0; j < count; ++j)
        if (!echo[j])
            bytes[kept++] = bytes[j];
    return count - kept;
}
