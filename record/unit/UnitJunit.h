#pragma once

#include "UnitRecord.h"

#include <QByteArray>

#include <string>
#include <vector>

// A unit record as JUnit XML (Qt's QXmlStreamWriter), for CI servers and report
// tools. Every unit run is a suite of its own, and every run of the same steps has
// the same test cases, so that tools that merge by name never hide one run behind
// another:
//
// <testsuites name="DORVA4_Test" tests failures errors skipped time>
//   <testsuite name="<serial number, or the port> <local start, to the second>"
//              tests failures errors skipped time timestamp hostname="<host name>">
//     <properties> station, operator, port, device, entry_baud, outcome, plan,
//                  plan_digest and the terminal's fields, one <property name value/>
//                  each </properties>
//     <testcase name="entry" ...>: entering test mode; an <error> when the unit
//       ended there (the port, no answer to the entry code, a signal: the record's
//       `entry` step, which is no case of its own), its answer in <system-out>
//     <testcase name="<step>" classname="DORVA4_Test.<suite>" time="<s>">
//       <failure type="FAIL|TIMEOUT" message="one line">details</failure>
//       <error type="ERROR|ABORTED" message="one line">details</error>
//       <skipped message="..."/>     a step of the plan that did not run, or one that
//                                    sent nothing (SKIPPED: not in test mode); SENT passes
//       <system-out>the step's value and the terminal's reply</system-out>
//     </testcase>
//     ... one per step asked for; a repeated step is "name (2)", "name (3)", ...
//   </testsuite>
// </testsuites>
//
// `plannedSteps`: the step names the unit was planned to run (empty: the record's
// plan steps); each planned time of a step beyond the times it ran is a skipped case.
QByteArray UnitRecordToJunit(const CUnitRecord& record, const std::vector<std::string>& plannedSteps = {});
