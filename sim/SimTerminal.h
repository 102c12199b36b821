#pragma once

#include "PtyPort.h"
#include "SimOptions.h"
#include "Transcript.h"

#include <optional>
#include <string>
#include <string_view>

// The terminal's behaviour: recognises requests in what the tool sends, keeps the
// test-mode state, answers, and schedules card verdicts.
//
// Requests come without framing, one write of the tool each, and the tool pauses
// between them; so every chunk read from the line is split into known requests by
// longest match, and bytes that match nothing are reported as unknown. A chunk that
// ends in the beginning of a request is held back briefly in case the rest follows.
//
// The entry code is recognised at any baud rate and in any state. Every other
// request is acted on only in test mode at 115200 bit/s; elsewhere a real terminal
// would see garbage or not listen, so it is logged as ignored and gets no answer.
class CSimTerminal {
public:
    CSimTerminal(const CSimOptions& options, CPtyPort& port, CTranscript& transcript);

    void OnReceived(const std::string& bytes, long baud);
    // Bytes the line garbled: logged with the reason, never acted on.
    void OnGarbled(const std::string& bytes, long baud, const std::string& reason);
    // A line from standard input; false when it asks to quit.
    bool OnCommand(const std::string& line);
    // Runs what is due: a card verdict, an incomplete request that waited long enough.
    void OnTime();
    // Milliseconds until the next due action (transcript clock), or -1 when none.
    long long MsUntilDue() const;

    enum class Action { Entry, Leave, Version, SwVersion, Serial, Card, Cancel, Silent };

private:
    struct Match {
        std::string_view name;
        Action action;
        std::size_t length;
    };

    std::optional<Match> LongestMatch(std::string_view bytes) const;
    bool IsRequestPrefix(std::string_view bytes) const;
    void Parse(bool final);
    void Act(const Match& match, std::string_view bytes);
    // A request in test mode at its speed: the reply, or what it changes.
    void Answer(Action action);
    // The two serial-number fields (the swapped one from the second request on).
    void SendSerial();
    void Send(std::string_view name, const std::string& bytes);
    // --echo: the request's bytes go straight back.
    void Echo(const Match* match, std::string_view bytes);
    // --flood-after: starts or stops the endless stream.
    void Flood(bool on);

    const CSimOptions& m_options;
    CPtyPort& m_port;
    CTranscript& m_transcript;

    bool m_bTestMode = false;
    int m_nSerialRequests = 0;   // answered so far (--swapped-serial)
    std::optional<ECardVerdict> m_nextVerdict;   // set from stdin, for one card only

    std::string m_strPending;          // received, not yet parsed
    std::string m_strGarbled;          // while parsing garbled bytes: the remark for each
    long m_nPendingBaud = 0;
    long long m_nPendingDueMs = -1;    // when to give up waiting for the rest

    long long m_nVerdictDueMs = -1;    // pending card verdict, -1 when none
    ECardVerdict m_pendingVerdict = ECardVerdict::Good;

    long long m_nFloodDueMs = -1;      // next chunk of the stream, -1 when none
    long long m_nFloodBytes = 0;       // sent since the stream started
};
