#pragma once

#include "UnitRecord.h"

#include <QByteArray>

// A unit record as JUnit XML (Qt's QXmlStreamWriter), for CI servers:
//
// <testsuites name="DORVA4_Test" tests failures errors time>
//   <testsuite name="<serial number, or the port>" tests failures errors skipped
//              time timestamp hostname="<station>">
//     <properties> station, operator, port, device, entry_baud, outcome and the
//                  terminal's fields, one <property name value/> each </properties>
//     <testcase name="<step>" classname="DORVA4_Test.<suite>" time="<s>">
//       <failure type="FAIL|TIMEOUT" message="...">value</failure>    (FAIL, TIMEOUT)
//       <error type="ERROR|ABORTED" message="...">value</error>       (ERROR, ABORTED)
//       <skipped message="not in test mode"/>                        (SKIPPED; SENT passes)
//     </testcase>
//     ... one per step; a repeated step is "name (2)", "name (3)", ...
//     <testcase name="unit"> with an <error> when the unit ended early for a
//     reason no step carries (e.g. the port could not be opened)
//   </testsuite>
// </testsuites>
QByteArray UnitRecordToJunit(const CUnitRecord& record);
