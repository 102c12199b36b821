/*
 * Plays the terminal's side of the conversation: it cuts received bytes into requests, answers
 * them through the port and logs the traffic. OnReceived and OnGarbled feed Parse, which passes
 * each recognised request to Act; Act checks test mode and line speed before Answer replies.
 * Nothing here waits. Work for later is held as due times on the transcript's clock, with -1
 * meaning none, so the owner has to call OnTime once the time given by MsUntilDue has passed.
 * Those times cover an unfinished request, a card verdict and the endless stream.
 */
#include "SimTerminal.h"

#include <algorithm>

namespace {
using namespace std::string_view_literals;
using Action = CSimTerminal::Action;

// What the terminal recognises, byte for byte, besides its entry code. Kept here on
// purpose rather than shared with the tool: a wrong constant in the tool must show
// up as unknown bytes, not agree with itself.
struct CKnown {
    std::string_view name;
    std::string_view bytes;
    Action action;
};
// The sv suffix keeps the zero bytes: "SN\0"sv is three bytes long and "MSR\0W"sv five, where a
// plain C string would end at the zero. No entry here is the beginning of another, so the entry
// code is the one request that can compete with them for length.
constexpr CKnown kKnown[] = {
    {"END", "END"sv, Action::Leave},       {"VER", "VER"sv, Action::Version},
    {"SWV", "SWV"sv, Action::SwVersion},   {"SN", "SN\0"sv, Action::Serial},
    {"IFM", "IFM"sv, Action::Card},        {"MSR", "MSR\0W"sv, Action::Card},
    {"CANCEL", "\x04"sv, Action::Cancel},  {"BUZ01", "BUZ01"sv, Action::Silent},
    {"BUZ02", "BUZ02"sv, Action::Silent},  {"BUZ03", "BUZ03"sv, Action::Silent},
    {"BUZ04", "BUZ04"sv, Action::Silent},  {"LED00", "LED00"sv, Action::Silent},
    {"LED01", "LED01"sv, Action::Silent},  {"LED02", "LED02"sv, Action::Silent},
    {"LED03", "LED03"sv, Action::Silent},  {"LED04", "LED04"sv, Action::Silent},
    {"LED0*", "LED0*"sv, Action::Silent},
};

constexpr long kTestModeBaud = 115200;
constexpr long long kRestOfRequestMs = 30;   // how long a request's beginning waits for its rest
constexpr std::size_t kSerialField = 16;
// The endless stream: a chunk every few ms, about what 115200 bit/s carries.
constexpr long long kFloodEveryMs = 5;
// At 10 bits a byte, 115200 bit/s carries 11520 bytes a second, or 57.6 in 5 ms; 56 stays just
// below that. The pattern in OnTime must be at least this long.
constexpr std::size_t kFloodChunk = 56;
}  // namespace

CSimTerminal::CSimTerminal(const CSimOptions& options, CPtyPort& port, CTranscript& transcript)
    : m_options(options), m_port(port), m_transcript(transcript)
{
}

// Looks only at the start of bytes. The entry code is tried first and an equally long entry does
// not displace it. The entry code must not be empty: it would match anything with length 0, and
// Parse would stop moving forward.
std::optional<CSimTerminal::Match> CSimTerminal::LongestMatch(std::string_view bytes) const
{
    std::optional<Match> best;
    if (bytes.starts_with(m_options.entryCode))
        best = Match{"ENTRY", Action::Entry, m_options.entryCode.size()};
    for (const CKnown& k : kKnown)
        if (bytes.starts_with(k.bytes) && (!best || k.bytes.size() > best->length))
            best = Match{k.name, k.action, k.bytes.size()};
    return best;
}

// True only when bytes are missing: "SW" is a beginning of "SWV", but "SWV" itself is not, so a
// complete request is handled at once unless a longer one starts the same way.
bool CSimTerminal::IsRequestPrefix(std::string_view bytes) const
{
    const auto properPrefix = [&](std::string_view request) {
        return bytes.size() < request.size() && request.starts_with(bytes);
    };
    if (properPrefix(m_options.entryCode))
        return true;
    return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const CKnown& k) { return properPrefix(k.bytes); });
}

void CSimTerminal::OnReceived(const std::string& bytes, long baud)
{
    // Bytes that complete a waiting request keep the speed at which its beginning arrived, and Act
    // judges the request by that speed.
    if (m_strPending.empty())
        m_nPendingBaud = baud;
    m_strPending += bytes;
    Parse(false);
}

void CSimTerminal::OnGarbled(const std::string& bytes, long baud, const std::string& reason)
{
    // A request waiting for its rest will not get it whole.
    if (!m_strPending.empty())
        Parse(true);
    // Split as if whole, so the transcript names what was lost; nothing is acted on.
    m_strGarbled = "garbled: " + reason;
    // Parse(true) has left nothing pending, so no earlier bytes are lost here.
    m_strPending = bytes;
    m_nPendingBaud = baud;
    Parse(true);
    m_strGarbled.clear();
}

// Cuts the pending bytes into requests and unknown runs. From "XVERSW" it logs X as unknown, acts
// on VER and keeps "SW" for a V that may follow. With final set nothing is held back, so the same
// "SW" is logged as unknown.
void CSimTerminal::Parse(bool final)
{
    // A view into m_strPending, which therefore must not change until the loop is done; Act and
    // what it calls leave it alone.
    std::string_view rest = m_strPending;
    std::string unknown;
    const auto flushUnknown = [&] {
        if (!unknown.empty()) {
            m_transcript.Bytes(m_nPendingBaud, "recv", "?", unknown,
                               m_strGarbled.empty() ? "unknown bytes" : m_strGarbled);
            if (m_strGarbled.empty())
                Echo(nullptr, unknown);
        }
        unknown.clear();
    };
    while (!rest.empty()) {
        // The chunk may have been cut inside a request: wait a moment for the rest.
        if (!final && IsRequestPrefix(rest))
            break;
        const std::optional<Match> match = LongestMatch(rest);
        if (!match) {
            // Unknown bytes are gathered one at a time, so a run of them gives one transcript line
            // and a request behind them is still found.
            unknown += rest.front();
            rest.remove_prefix(1);
            continue;
        }
        // Logs the unknown bytes ahead of the request they came before, which keeps the transcript
        // in line order.
        flushUnknown();
        Act(*match, rest.substr(0, match->length));
        rest.remove_prefix(match->length);
    }
    flushUnknown();
    m_strPending = std::string(rest);
    // Each new chunk starts the 30 ms afresh, as this is set again whenever something stays
    // pending.
    m_nPendingDueMs = m_strPending.empty() ? -1 : m_transcript.ElapsedMs() + kRestOfRequestMs;
}

void CSimTerminal::Act(const Match& match, std::string_view bytes)
{
    const long baud = m_nPendingBaud;
    // A garbled request is named in the log, but gets neither echo nor answer and changes no
    // state.
    if (!m_strGarbled.empty()) {
        if (match.action == Action::Entry)
            m_transcript.Hidden(baud, "recv", match.name, bytes.size(), "entry code, " + m_strGarbled);
        else
            m_transcript.Bytes(baud, "recv", match.name, bytes, m_strGarbled);
        return;
    }
    // Handled before the test-mode and speed checks, so the entry code works at any speed, and
    // sending it again in test mode brings the banner once more.
    if (match.action == Action::Entry) {
        // The entry code is an access code: its bytes never go into the transcript.
        m_transcript.Hidden(baud, "recv", match.name, bytes.size(), "entry code");
        Echo(&match, bytes);
        if (!m_bTestMode)
            m_transcript.Note("test-mode", "on");
        m_bTestMode = true;
        Send("BANNER", m_options.banner);
        if (m_options.floodAfter == match.name)
            Flood(true);
        return;
    }
    // The echo comes before the checks below, so even an ignored request is sent back.
    Echo(&match, bytes);
    if (!m_bTestMode) {
        m_transcript.Bytes(baud, "recv", match.name, bytes, "ignored: not in test mode");
        return;
    }
    if (baud != kTestModeBaud) {
        m_transcript.Bytes(baud, "recv", match.name, bytes, "ignored: test mode listens at 115200 only");
        return;
    }
    m_transcript.Bytes(baud, "recv", match.name, bytes);
    Answer(match.action);
    // Started after Answer, so the reply goes out ahead of the stream.
    if (m_options.floodAfter == match.name)
        Flood(true);
}

void CSimTerminal::Answer(Action action)
{
    switch (action) {
    // Ends everything test mode had running, including a verdict still due. A verdict chosen on
    // standard input for the next card is kept.
    case Action::Leave:
        Flood(false);
        m_bTestMode = false;
        m_nVerdictDueMs = -1;
        m_transcript.Note("test-mode", "off");
        break;
    case Action::Version: Send("VERSION", m_options.version); break;
    case Action::SwVersion: Send("SWVER", m_options.swVersion); break;
    case Action::Serial: SendSerial(); break;
    case Action::Card:
        // A second card request replaces the first: one verdict per card read.
        m_pendingVerdict = m_nextVerdict.value_or(m_options.verdict);
        m_nextVerdict.reset();
        // Even a delay of 0 only sets a due time; the verdict itself is sent by OnTime.
        m_nVerdictDueMs = m_transcript.ElapsedMs() + m_options.cardDelayMs;
        m_transcript.Note("card", std::string("verdict ") + VerdictName(m_pendingVerdict) + " in " +
                                      std::to_string(m_options.cardDelayMs) + " ms");
        break;
    case Action::Cancel:
        if (m_nVerdictDueMs >= 0)
            m_transcript.Note("card", "wait cancelled, no verdict");
        m_nVerdictDueMs = -1;
        break;
    case Action::Silent:
    case Action::Entry: break;
    }
}

void CSimTerminal::SendSerial()
{
    // Two 16-byte fields filled up with zero bytes: "REV2" takes bytes 16 to 19, and 20 to 31 stay
    // zero. The copies below check no length and depend on the limit applied when the options are
    // read, so both constants must agree.
    std::string reply(2 * kSerialField, '\0');
    const std::string& serial =
        ++m_nSerialRequests > 1 && !m_options.swappedSerial.empty() ? m_options.swappedSerial : m_options.serial;
    std::copy(serial.begin(), serial.end(), reply.begin());
    std::copy(m_options.revision.begin(), m_options.revision.end(), reply.begin() + kSerialField);
    Send("SERIAL", reply);
}

void CSimTerminal::Echo(const Match* match, std::string_view bytes)
{
    if (!m_options.echo || bytes.empty())
        return;
    const long baud = m_port.Baud();
    const bool sent = m_port.Write(std::string(bytes));
    const char* note = sent ? "" : "dropped: the port is not open";
    if (match && match->action == Action::Entry)
        m_transcript.Hidden(baud, "send", "ECHO", bytes.size(), sent ? "entry code echoed" : note);
    else
        m_transcript.Bytes(baud, "send", "ECHO", bytes, note);
}

void CSimTerminal::Flood(bool on)
{
    // Starting a running stream or stopping an idle one does nothing, so the byte count is not
    // reset midway and no stop note appears without a start.
    if (on == (m_nFloodDueMs >= 0))
        return;
    if (on) {
        m_nFloodBytes = 0;
        m_nFloodDueMs = m_transcript.ElapsedMs();
        m_transcript.Note("flood", "start");
    } else {
        m_nFloodDueMs = -1;
        m_transcript.Note("flood", "stop after " + std::to_string(m_nFloodBytes) + " bytes");
    }
}

void CSimTerminal::Send(std::string_view name, const std::string& bytes)
{
    // An empty text means the terminal stays silent, so nothing is logged either.
    if (bytes.empty())
        return;
    const long baud = m_port.Baud();
    if (m_port.Write(bytes))
        m_transcript.Bytes(baud, "send", name, bytes);
    else
        m_transcript.Bytes(baud, "send", name, bytes, "dropped: the port is not open");
}

// Returns false for "quit" alone; mistakes are noted in the transcript and the simulator goes on.
bool CSimTerminal::OnCommand(const std::string& line)
{
    std::string command = line;
    // Blanks at the end go as well, so a text to send that ends in one has to spell it as \x20.
    while (!command.empty() && (command.back() == '\r' || command.back() == ' '))
        command.pop_back();
    ECardVerdict verdict{};
    if (command.empty())
        return true;
    if (command == "quit")
        return false;
    if (ParseVerdict(command, verdict)) {
        m_nextVerdict = verdict;
        m_transcript.Note("next-card", VerdictName(verdict));
        return true;
    }
    if (command.rfind("send ", 0) == 0) {
        std::string bytes;
        if (!UnescapeText(command.substr(5), bytes)) {
            m_transcript.Note("error", "malformed escape in: " + command);
            return true;
        }
        Send("TEXT", bytes);
        return true;
    }
    m_transcript.Note("error", "unknown command \"" + command + "\" (good, fail, none, send TEXT, quit)");
    return true;
}

void CSimTerminal::OnTime()
{
    const long long now = m_transcript.ElapsedMs();
    if (m_nPendingDueMs >= 0 && now >= m_nPendingDueMs)
        Parse(true);
    if (m_nFloodDueMs >= 0 && now >= m_nFloodDueMs) {
        // Not logged chunk by chunk: the stop note says how much went.
        static constexpr std::string_view kPattern = "FLOOD-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMN";
        if (m_port.PeerOpen()) {
            // Counts a chunk only if all of it went out; when the tool reads too slowly, the
            // stream goes on with the next chunk.
            if (m_port.Write(std::string(kPattern.substr(0, kFloodChunk))))
                m_nFloodBytes += static_cast<long long>(kFloodChunk);
            // Counted from now and not from the previous due time, so a late call is not followed
            // by a burst to catch up.
            m_nFloodDueMs = now + kFloodEveryMs;
        } else {
            Flood(false);
        }
    }
    if (m_nVerdictDueMs >= 0 && now >= m_nVerdictDueMs) {
        m_nVerdictDueMs = -1;
        switch (m_pendingVerdict) {
        case ECardVerdict::Good: Send("VERDICT", "GOOD"); break;
        case ECardVerdict::Fail: Send("VERDICT", m_options.failText); break;
        case ECardVerdict::None: m_transcript.Note("card", "no verdict sent"); break;
        }
    }
}

// Gives the wait until the earliest due time, 0 if it has passed and -1 if nothing is due. With a
// request's rest due at 1030, a verdict at 2000, no stream and the clock at 1010, the result is
// 20.
long long CSimTerminal::MsUntilDue() const
{
    long long due = -1;
    for (long long t : {m_nPendingDueMs, m_nVerdictDueMs, m_nFloodDueMs})
        if (t >= 0 && (due < 0 || t < due))
            due = t;
    if (due < 0)
        return -1;
    return std::max(0LL, due - m_transcript.ElapsedMs());
}
