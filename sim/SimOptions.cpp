/*
 * Turns the command line and the entry-code setting into a filled options structure, an error text
 * or a request for help. One table drives both parsing and the help text: the parser finds an
 * argument's row, then either calls the row's reader or unescapes the value straight into the text
 * field the row points to. The first error stops parsing, and options read before it stay set, so
 * a caller has to look at the help flag and the error before using the options. The escape and
 * verdict parsers are shared with the terminal's standard-input commands.
 */
#include "SimOptions.h"

#include "EntryCode.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {
constexpr std::size_t kSerialFieldMax = 16;

// Accepts a decimal number that fills the whole text and lies within lo..hi. from_chars skips no
// blanks and takes no plus sign, so " 5", "+5" and "5x" are refused, as are empty text and numbers
// too large for an int. value keeps its old content on failure, which leaves an option's default
// in place.
bool ParseInt(std::string_view text, int lo, int hi, int& value)
{
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi)
        return false;
    value = n;
    return true;
}

// Gives 0 to 15 for a digit in either case, for example 'c' gives 12, and -1 for anything else,
// which UnescapeText also uses to mark a digit that is not there.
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

// Walks the text once and copies plain characters through. out is cleared first, so it must not be
// the same object as text; after a failure it holds what was decoded up to the bad escape.
bool UnescapeText(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none and
        // is malformed.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        // Takes a single 0 and is no octal escape: "\012" gives a zero byte followed by the
        // characters 1 and 2.
        case '0': out += '\0'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Exactly two digits are needed, and the bounds are checked before each is read.
            // "\x41" gives 4 and 1, so 4 * 16 + 1 = 65, the letter A; "\x4" at the end of the text
            // is refused.
            const int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            // Leaves i on the second digit; the loop's own step then moves past it.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Matches the exact lower-case words and leaves verdict alone when none fits. VerdictName must use
// the same words, since the transcript shows them to people who type them.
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

namespace {

// Each option's reader takes its value into the options; false with the error.
using Reader = bool (*)(CSimOptions& o, const std::string& value, std::string& error);

// One option: its name, its value's name in the help (none for a switch), its help
// (lines after the first go on under it), and how it is read: a text option names
// its field and how long it may be (0: any length), the others have a reader.
struct CSimOptionRow {
    // Written without the leading dashes, which FindOption and OptionsHelp add.
    const char* name;
    // Null marks a switch; ParseSimCommandLine decides by this whether to take a value.
    const char* value;
    const char* help;
    Reader read = nullptr;
    std::string CSimOptions::*text = nullptr;
    std::size_t maxBytes = 0;
};

// Like the other readers that can fail, it reports success by error still being empty, so the
// caller must pass in an empty error.
bool ReadLinkDir(CSimOptions& o, const std::string& value, std::string& error)
{
    if (value.empty())
        error = "--link-dir needs a folder";
    else
        o.linkDir = value;
    return error.empty();
}

bool ReadPort(CSimOptions& o, const std::string& value, std::string& error)
{
    if (!ParseInt(value, 1, 255, o.port))
        error = "--port must be a number from 1 to 255, not \"" + value + "\"";
    return error.empty();
}

bool ReadTranscript(CSimOptions& o, const std::string& value, std::string& error)
{
    if (value.empty())
        error = "--transcript needs a file name";
    else
        o.transcript = value;
    return error.empty();
}

bool ReadVerdict(CSimOptions& o, const std::string& value, std::string& error)
{
    if (!ParseVerdict(value, o.verdict))
        error = "--verdict must be good, fail or none, not \"" + value + "\"";
    return error.empty();
}

bool ReadCardDelay(CSimOptions& o, const std::string& value, std::string& error)
{
    if (!ParseInt(value, 0, 60000, o.cardDelayMs))
        error = "--card-delay must be 0 to 60000 ms, not \"" + value + "\"";
    return error.empty();
}

// A switch has no value to look at: the parser refuses "--held-open=x" before it gets here.
bool ReadHeldOpen(CSimOptions& o, const std::string&, std::string&)
{
    o.heldOpen = true;
    return true;
}

bool ReadEcho(CSimOptions& o, const std::string&, std::string&)
{
    o.echo = true;
    return true;
}

bool ReadFloodAfter(CSimOptions& o, const std::string& value, std::string& error)
{
    // These names have to match the transcript names that CSimTerminal::Act compares with
    // floodAfter; a name spelled differently there would never start the stream.
    if (value != "ENTRY" && value != "VER" && value != "SWV" && value != "SN")
        error = "--flood-after must be ENTRY, VER, SWV or SN, not \"" + value + "\"";
    else
        o.floodAfter = value;
    return error.empty();
}

// A new text option needs just a row and a field; any other kind needs a reader as well. The
// defaults quoted in the help are typed by hand and have to follow those in CSimOptions. The last
// row has neither reader nor field, as it is there for the help text while the parser handles
// --help itself.
const CSimOptionRow kSimOptions[] = {
    {"link-dir", "DIR", "also create DIR/COM<n> -> the device (for DORVA4_PORT_DIR);\nremoved again on exit", ReadLinkDir},
    {"port", "N", "the n of COM<n>, 1..255 (default 1)", ReadPort},
    {"transcript", "FILE", "write the transcript to FILE (default: standard output)", ReadTranscript},
    {"banner", "TEXT", "answer to the entry code (default \"DORVA4 TEST MODE\")", nullptr, &CSimOptions::banner},
    {"version", "TEXT", "answer to VER (default \"DORVA4 V1.02 SIM\")", nullptr, &CSimOptions::version},
    {"sw-version", "TEXT", "answer to SWV (default \"SW 2.15\")", nullptr, &CSimOptions::swVersion},
    {"serial", "TEXT", "first serial-number field, at most 16 bytes\n(default \"SIM0000000000001\")", nullptr,
     &CSimOptions::serial, kSerialFieldMax},
    {"revision", "TEXT", "second serial-number field, at most 16 bytes (default \"REV2\")", nullptr,
     &CSimOptions::revision, kSerialFieldMax},
    {"swapped-serial", "TEXT",
     "the first field from the second serial-number request\non, as if another terminal had been put in its place",
     nullptr, &CSimOptions::swappedSerial, kSerialFieldMax},
    {"verdict", "V", "card verdict: good, fail or none (default good)", ReadVerdict},
    {"fail-text", "TEXT", "what a failed card read sends (default \"FAIL E21\")", nullptr, &CSimOptions::failText},
    {"card-delay", "MS", "delay of the card verdict, 0..60000 ms (default 1000)", ReadCardDelay},
    {"held-open", nullptr,
     "another program (a virtual machine's serial device) keeps\nthe device open, so the tool's opens and closes are "
     "not\nseen: a chunk that comes on a quiet line counts at the\nspeed the line has when it is read",
     ReadHeldOpen},
    {"echo", nullptr, "send every request straight back before answering it,\nas a device with echo on or a loopback "
                      "plug does",
     ReadEcho},
    {"flood-after", "NAME",
     "after answering NAME (ENTRY, VER, SWV or SN), keep sending\nbytes at the line's pace until END or the port closes",
     ReadFloodAfter},
    {"help", nullptr, "show this help and exit"},
};

// The help's column for the options' texts.
constexpr std::size_t kHelpColumn = 23;

std::string OptionsHelp()
{
    std::string text;
    for (const CSimOptionRow& row : kSimOptions) {
        std::string line = std::string("  --") + row.name + (row.value ? std::string(" ") + row.value : "");
        // Pads to the help column but keeps at least two blanks. "  --link-dir DIR" is 16
        // characters long and is padded to 23; "  --swapped-serial TEXT" already has 23 and grows
        // to 25, so its first help line starts two columns further right.
        line.resize(std::max(line.size() + 2, kHelpColumn), ' ');
        // A line break inside a help text is followed by 23 blanks, which puts the next line under
        // the column.
        for (const char* c = row.help; *c; ++c)
            line += *c == '\n' ? '\n' + std::string(kHelpColumn, ' ') : std::string(1, *c);
        text += line + '\n';
    }
    return text;
}

// Compares the whole argument, so abbreviations are not found, and neither is "--port=5" until the
// parser has cut it at the equals sign.
const CSimOptionRow* FindOption(const std::string& arg)
{
    for (const CSimOptionRow& row : kSimOptions)
        if (arg == std::string("--") + row.name)
            return &row;
    return nullptr;
}

// One option's value into the options; false with the error.
bool ReadOption(const CSimOptionRow& row, const std::string& arg, const std::string& value, CSimOptions& o,
                std::string& error)
{
    if (row.read)
        return row.read(o, value, error);
    // A row without a reader must have a text field, because a null member pointer cannot be
    // followed; ParseSimCommandLine checks this before calling.
    std::string& field = o.*row.text;
    if (!UnescapeText(value, field)) {
        error = arg + ": malformed escape in \"" + value + "\"";
        return false;
    }
    // The limit counts decoded bytes, so "\x41" uses one of the 16 and not four.
    // CSimTerminal::SendSerial relies on it when it copies the fields into a fixed-size reply.
    if (row.maxBytes != 0 && field.size() > row.maxBytes) {
        error = arg + " holds at most " + std::to_string(row.maxBytes) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

std::string SimUsage(const char* program)
{
    // Raw strings keep the backslashes as typed, so the escapes are shown to the reader and not
    // converted.
    return std::string("Usage: ") + program + R"( [OPTION]...
A simulated DORVA4 terminal on a pseudo-terminal. Prints the device path on the
first line of standard output, then serves the tool until "quit", SIGINT or SIGTERM.

)" + OptionsHelp() + R"(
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
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Help wins over whatever follows it and over a bad entry-code setting, but not over an
        // error in an earlier argument.
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        // A switch stands alone; a value comes after '=' or as the next argument.
        const CSimOptionRow* row = FindOption(arg);
        std::string value;
        // Cuts at the first equals sign, so "--banner=A=B" sets the banner to "A=B" and
        // "--banner=" sets it to an empty text.
        if (const auto eq = arg.find('='); !row && arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            row = FindOption(arg);
            // A switch given a value is treated as unknown.
            row = row && row->value ? row : nullptr;
        } else if (row && row->value) {
            if (i + 1 >= argc) {
                result.error = arg + " needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like: "--banner --echo" sets the banner
            // to "--echo" and turns no echo on.
            value = argv[++i];
        }
        if (!row || (!row->read && !row->text)) {
            result.error = "unknown option \"" + arg + "\" (see --help)";
            return result;
        }
        if (!ReadOption(*row, arg, value, result.options, result.error))
            return result;
    }
    // Checked last, so a mistake in the options is reported before one in the setting.
    const CEntryCodeSetting entry = ParseEntryCode(entryCodeSetting);
    if (!entry.error.empty()) {
        result.error = entry.error;
        return result;
    }
    result.options.entryCode = entry.code;
    return result;
}
