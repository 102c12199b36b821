// The terminal's text in another encoding than UTF-8 (a Korean terminal's CP949):
// decoded by the setting for the labels, the monitor and the records, and its bytes
// kept where the text cannot give them back, so that two serial numbers never become
// one text.
#include "LineRow.h"
#include "TerminalQText.h"
#include "TerminalText.h"
#include "UnitFiles.h"
#include "UnitJunit.h"
#include "UnitRecordJson.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <cstdlib>
#include <string>

namespace {

// Every test runs as a program of its own (ctest), which reads the setting at first use.
const bool s_bSetting = [] {
    qputenv(kTextEncodingSetting, "cp949");
    return true;
}();

const std::string kCp949 = "\xB0\xA1\xB3\xAA";   // "가나" in CP949, not UTF-8
const QString kHangul = QStringLiteral("가나");

CUnitRecord Unit(const std::string& serial, const std::string& value)
{
    CUnitRecord r;
    r.strToolVersion = "1.0.0.1";
    r.strStation = "bench-3";
    r.strPort = "COM1";
    r.nEntryBaud = 38400;
    r.nStartWallMs = 1'800'000'000'000LL;
    r.nEndWallMs = r.nStartWallMs + 1000;
    r.terminal.strSerial = serial;
    r.terminal.strRevision = "REV2";
    r.steps = {{"version", EUnitOutcome::Fail, value, std::string("V1"), r.nStartWallMs, 50, "", ""}};
    r.outcome = EUnitOutcome::Fail;
    return r;
}

QJsonObject Json(const CUnitRecord& r)
{
    return QJsonDocument::fromJson(UnitRecordToJson(r)).object();
}

}  // namespace

TEST(TerminalText, TheSettingDecodesForTheLabelsAndTheMonitor)
{
    ASSERT_TRUE(s_bSetting);
    EXPECT_EQ(TextEncodingName(), "cp949");
    EXPECT_EQ(TerminalQString(kCp949), kHangul);
    EXPECT_EQ(QString::fromStdString(TerminalText(kCp949 + "\x01")), kHangul + QChar(1));
    CLineRow row;
    row.kind = CLineRow::Kind::Received;
    row.strBytes = kCp949 + "\r\n\xB0";   // a character cut at the chunk's end
#ifdef _WIN32
    // Windows' decoder gives its default character for the cut one.
    EXPECT_EQ(QString::fromStdString(row.Text()), kHangul + QStringLiteral("..?"));
#else
    EXPECT_EQ(QString::fromStdString(row.Text()), kHangul + QStringLiteral("..."));
#endif
    EXPECT_EQ(row.Hex(), "B0 A1 B3 AA 0D 0A B0");

    std::string error;
    EXPECT_FALSE(SetTextEncoding("no-such-encoding", &error));
    EXPECT_NE(error.find("no-such-encoding"), std::string::npos) << error;
    EXPECT_EQ(TextEncodingName(), "cp949");
#ifdef _WIN32
    // There the default is the ANSI code page: the UTF-8 rules by name.
    ASSERT_TRUE(SetTextEncoding("utf-8", &error));
#else
    ASSERT_TRUE(SetTextEncoding("", &error));
    EXPECT_EQ(TextEncodingName(), "UTF-8");
#endif
    EXPECT_EQ(TerminalQString("\xea\xb0\x80"), QStringLiteral("가"));
    EXPECT_EQ(row.Text(), "......." );
}

TEST(TerminalText, BytesThatTheTextCannotGiveBackAreKeptInHexInEveryRecord)
{
    for (const char* encoding : {"cp949", ""}) {
        SCOPED_TRACE(*encoding ? encoding : "default (UTF-8)");
        ASSERT_TRUE(SetTextEncoding(encoding));
        const CUnitRecord unit = Unit(kCp949, kCp949 + "!");
        const QJsonObject terminal = Json(unit).value(QStringLiteral("terminal")).toObject();
        if (*encoding) {
            EXPECT_EQ(terminal.value(QStringLiteral("serial_number")).toString(), kHangul);
        }
        EXPECT_EQ(terminal.value(QStringLiteral("serial_number_hex")).toString(), QStringLiteral("B0 A1 B3 AA"));
        EXPECT_FALSE(terminal.contains(QStringLiteral("revision_hex"))) << "text that gives its bytes back";
        const QJsonObject step = Json(unit).value(QStringLiteral("steps")).toArray().at(0).toObject();
        EXPECT_EQ(step.value(QStringLiteral("value_hex")).toString(), QStringLiteral("B0 A1 B3 AA 21"));

        // Read back byte for byte; two serial numbers one byte apart stay apart.
        const auto back = UnitRecordFromJson(UnitRecordToJson(unit));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->terminal.strSerial, kCp949);
        EXPECT_EQ(back->steps.at(0).strValue, kCp949 + "!");
        EXPECT_NE(UnitRecordToJson(unit), UnitRecordToJson(Unit("\xB0\xA1\xB3\xAB", kCp949 + "!")));

        // The CSV and the JUnit file hold one text per field: the hex goes beside it.
        const std::string shown = TerminalText(kCp949) + " (hex: B0 A1 B3 AA)";
        EXPECT_NE(CUnitFiles::CsvRow(unit).find("," + shown + ","), std::string::npos) << CUnitFiles::CsvRow(unit);
        const QString junit = QString::fromUtf8(UnitRecordToJunit(unit));
        EXPECT_TRUE(junit.contains(QStringLiteral("value=\"") + QString::fromStdString(shown) + u'"')) << junit.toStdString();
    }
    // The file name keeps the letters the setting decodes.
    ASSERT_TRUE(SetTextEncoding("cp949"));
    EXPECT_EQ(QString::fromStdString(CUnitFiles::FileName(Unit(kCp949, ""))).mid(7), kHangul + QStringLiteral(".json"));
}

TEST(TerminalText, ControlCharactersShowInTheJunitFileInsteadOfVanishing)
{
    ASSERT_TRUE(SetTextEncoding(""));
    const CUnitRecord unit = Unit("SN\x02" "1", "E\x01\x1f" "21\t");
    const QByteArray xml = UnitRecordToJunit(unit);
    QXmlStreamReader reader(xml);
    QString all;
    while (!reader.atEnd()) {
        reader.readNext();
        for (const QXmlStreamAttribute& attribute : reader.attributes())
            all += attribute.value().toString() + u'\n';
        if (reader.isCharacters())
            all += reader.text();
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("SN\\x021"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("E\\x01\\x1F21\t"))) << all.toStdString();
    // The JSON holds them exactly.
    EXPECT_EQ(UnitRecordFromJson(UnitRecordToJson(unit))->steps.at(0).strValue, "E\x01\x1f" "21\t");
}

TEST(TerminalText, HexGivesBackEveryByte)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    EXPECT_EQ(BytesFromHex(HexBytes(all)), all);
    EXPECT_EQ(BytesFromHex(""), std::string());
    EXPECT_EQ(BytesFromHex("b0 a1"), "\xB0\xA1");
    for (const char* bad : {"4", "4G", "41  42", "41 ", "4142", " 41"})
        EXPECT_EQ(BytesFromHex(bad), std::nullopt) << bad;
}
