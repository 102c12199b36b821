#include "SimOptions.h"

#include "EntryCode.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {
constexpr std::size_t kSerialFieldMax = 16;

bool ParseInt(std::string_view text, int lo, int hi, int& value)
{
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi)
        return false;
    value = n;
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

bool UnescapeText(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case '0': out += '\0'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            const int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool ParseVerdict(const std::string& text, ECardVerdict& verdict)
{
    if (text == "good")
        verdict = ECardVerdict::Good;
    else if (text == "fail")
        verdict = ECardVerdict::Fail;
    else if (text == "none")
        verdict = ECardVerdict::None;
    else
        return false;
    return true;
}

const char* VerdictName(ECardVerdict verdict)
{
    switch (verdict) {
    case ECardVerdict::Good: return "good";
    case ECardVerdict::Fail: return "fail";
    case ECardVerdict::None: return "none";
    }
    return "?";
}

std::string SimUsage(const char* program)
{
    return std::string("Usage: ") + program + R"( [OPTION]...
A simulated DORVA4 terminal on a pseudo-terminal. Prints the device path on the
first line of standard output, then serves the tool until "quit", SIGINT or SIGTERM.

  --link-dir DIR       also create DIR/COM<n> -> the device (for DORVA4_PORT_DIR);
                       removed again on exit
  --port N             the n of COM<n>, 1..255 (default 1)
  --transcript FILE    write the transcript to FILE (default: standard output)
  --banner TEXT        answer to the entry code (default "DORVA4 TEST MODE")
  --version TEXT       answer to VER (default "DORVA4 V1.02 SIM")
  --sw-version TEXT    answer to SWV (default "SW 2.15")
  --serial TEXT        first serial-number field, at most 16 bytes
                       (default "SIM0000000000001")
  --revision TEXT      second serial-number field, at most 16 bytes (default "REV2")
  --swapped-serial TEXT  the first field from the second serial-number request
                       on, as if another terminal had been put in its place
  --verdict V          card verdict: good, fail or none (default good)
  --fail-text TEXT     what a failed card read sends (default "FAIL E21")
  --card-delay MS      delay of the card verdict, 0..60000 ms (default 1000)
  --held-open          another program (a virtual machine's serial device) keeps
                       the device open, so the tool's opens and closes are not
                       seen: a chunk that comes on a quiet line counts at the
                       speed the line has when it is read
  --echo               send every request straight back before answering it,
                       as a device with echo on or a loopback plug does
  --flood-after NAME   after answering NAME (ENTRY, VER, SWV or SN), keep sending
                       bytes at the line's pace until END or the port closes
  --help               show this help and exit

TEXT may hold \xHH, \0, \n, \r, \t and \\. An empty TEXT sends nothing.
The entry code is the setting DORVA4_ENTRY_CODE (the terminal's factory code when
unset), as for the tool. It is recognised at any baud rate and enters test mode;
every other request is answered only in test mode at 115200 bit/s, and otherwise
logged as ignored. Bytes whose line speed changes while they are still on the line
(10 bits a byte at that speed) are logged as garbled and not acted on.

Standard input, one command a line:
  good | fail | none   verdict of the next card read only
  send TEXT            send TEXT to the tool now (escapes as above)
  quit                 remove the link and exit

Transcript lines: "<ms since start> ms <baud> recv|send|note <name> <hex> |<text>|".
)";
}

CSimCommandLine ParseSimCommandLine(int argc, const char* const argv[], const char* entryCodeSetting)
{
    CSimCommandLine result;
    CSimOptions& o = result.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        if (arg == "--held-open") {
            o.heldOpen = true;
            continue;
        }
        if (arg == "--echo") {
            o.echo = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        const auto text = [&](std::string& field) -> bool {
            if (!UnescapeText(value, field)) {
                result.error = arg + ": malformed escape in \"" + value + "\"";
                return false;
            }
            return true;
        };

        static constexpr const char* kWithValue[] = {"--link-dir",  "--port",    "--transcript", "--banner",
                                                     "--version",   "--sw-version", "--serial", "--revision",
                                                     "--swapped-serial", "--verdict",   "--fail-text",  "--card-delay",
                                                     "--flood-after"};
        bool known = false;
        for (const char* name : kWithValue)
            known = known || arg == name;
        if (!known) {
            result.error = "unknown option \"" + arg + "\" (see --help)";
            return result;
        }
        if (!takeValue()) {
            result.error = arg + " needs a value";
            return result;
        }

        if (arg == "--link-dir") {
            if (value.empty()) {
                result.error = "--link-dir needs a folder";
                return result;
            }
            o.linkDir = value;
        } else if (arg == "--port") {
            if (!ParseInt(value, 1, 255, o.port)) {
                result.error = "--port must be a number from 1 to 255, not \"" + value + "\"";
                return result;
            }
        } else if (arg == "--transcript") {
            if (value.empty()) {
                result.error = "--transcript needs a file name";
                return result;
            }
            o.transcript = value;
        } else if (arg == "--card-delay") {
            if (!ParseInt(value, 0, 60000, o.cardDelayMs)) {
                result.error = "--card-delay must be 0 to 60000 ms, not \"" + value + "\"";
                return result;
            }
        } else if (arg == "--flood-after") {
            if (value != "ENTRY" && value != "VER" && value != "SWV" && value != "SN") {
                result.error = "--flood-after must be ENTRY, VER, SWV or SN, not \"" + value + "\"";
                return result;
            }
            o.floodAfter = value;
        } else if (arg == "--verdict") {
            if (!ParseVerdict(value, o.verdict)) {
                result.error = "--verdict must be good, fail or none, not \"" + value + "\"";
                return result;
            }
        } else {
            std::string* field = arg == "--banner"       ? &o.banner
                                 : arg == "--version"    ? &o.version
                                 : arg == "--sw-version" ? &o.swVersion
                                 : arg == "--serial"     ? &o.serial
                                 : arg == "--revision"   ? &o.revision
                                 : arg == "--swapped-serial" ? &o.swappedSerial
                                                         : &o.failText;
            if (!text(*field))
                return result;
            if ((field == &o.serial || field == &o.revision || field == &o.swappedSerial) &&
                field->size() > kSerialFieldMax) {
                result.error = arg + " holds at most 16 bytes";
                return result;
            }
        }
    }

    const CEntryCodeSetting entry = ParseEntryCode(entryCodeSetting);
    if (!entry.error.empty()) {
        result.error = entry.error;
        return result;
    }
    o.entryCode = entry.code;
    return result;
}
