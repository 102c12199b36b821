/*
 * Builds the page as one string, from the heading and provenance down to a section per figure.
 * Each table in the report goes through YieldBars for its chart and then through Table for its
 * cells, so both show the same data. Helpers return finished markup, while plain text is escaped
 * once, where it is inserted. Nothing is read or written here, and no state is kept between calls.
 */
#include "YieldReport.h"

#include "YieldBars.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace {

// One fill per series: a shade and a hatch, so that grey print tells them apart.
constexpr const char* kPatterns =
    R"~(<defs>
<pattern id="p0" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#4a7bb7"/></pattern>
<pattern id="p1" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="6" height="6" fill="#f2b36b"/><line x1="0" y1="0" x2="0" y2="6" stroke="#000" stroke-width="2"/></pattern>
<pattern id="p2" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#9bd08a"/><circle cx="3" cy="3" r="1.3" fill="#000"/></pattern>
<pattern id="p3" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(-45)"><rect width="6" height="6" fill="#d98cb3"/><line x1="0" y1="0" x2="0" y2="6" stroke="#000" stroke-width="1"/></pattern>
</defs>)~";

// Expects plain text: markup passed through here would show up as literal tags, and text escaped
// twice would show its entities.
QString Esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Horizontal bars, one a row: its label left, the bar, its number at the bar's end.
QString SvgBars(const std::vector<CYieldBar>& bars)
{
    // The longest bar gets 640 - 260 - 60 = 320 units, and kRoom keeps space for the number after
    // it. With values 50 and 100 the bars are 160 and 320 long, and the second number starts at
    // 260 + 320 + 4 = 584.
    constexpr int kWidth = 640, kLabel = 260, kRow = 22, kRoom = 60;
    double most = 0;
    for (const CYieldBar& bar : bars)
        most = std::max(most, bar.value);
    // The 8 extra units are a margin of 4 above and below the rows: three bars give 3 * 22 + 8 =
    // 74.
    QString svg = QStringLiteral(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="%1" height="%2" role="img" font-family="sans-serif" font-size="12">)~")
                      .arg(kWidth)
                      .arg(int(bars.size()) * kRow + 8) +
                  QString::fromLatin1(kPatterns);
    int y = 4;
    for (const CYieldBar& bar : bars) {
        // When no value is above zero there is nothing to scale by, so the length is 0 instead of
        // a division by zero.
        const int length = most > 0 ? int((kWidth - kLabel - kRoom) * bar.value / most) : 0;
        // The label is cut before it is escaped, so the cut cannot split an entity such as &amp;.
        // It is filled in last, so a "%1" inside it is not taken for a place marker.
        svg += QStringLiteral(R"~(<text x="%1" y="%2" text-anchor="end">%3</text>)~")
                   .arg(kLabel - 6)
                   .arg(y + 15)
                   .arg(Esc(bar.strLabel.left(40)));
        // A zero bar is still drawn one unit wide. The title carries the full label, which the
        // visible text may have cut. The remainder must stay within 0 to 3, the patterns defined
        // above.
        svg += QStringLiteral(R"~(<rect x="%1" y="%2" width="%3" height="%4" fill="url(#p%5)" stroke="#000"><title>%6: %7</title></rect>)~")
                   .arg(kLabel)
                   .arg(y + 2)
                   .arg(std::max(length, 1))
                   .arg(kRow - 6)
                   .arg(bar.nSeries % kYieldSeriesLooks)
                   .arg(Esc(bar.strLabel), Esc(bar.strText));
        // Uses the unclamped length, so a zero bar's number starts at 264.
        svg += QStringLiteral(R"~(<text x="%1" y="%2">%3</text>)~").arg(kLabel + length + 4).arg(y + 15).arg(Esc(bar.strText));
        y += kRow;
    }
    return svg + QStringLiteral("</svg>");
}

QString Table(const CYieldTable& table)
{
    QString html = QStringLiteral("<table><tr>");
    for (const QString& column : table.columns)
        html += QStringLiteral("<th>") + Esc(column) + QStringLiteral("</th>");
    html += QStringLiteral("</tr>");
    for (const QVariantList& row : table.rows) {
        html += QStringLiteral("<tr>");
        for (const QVariant& value : row)
            html += QStringLiteral("<td>") + Esc(value.toString()) + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    // An empty result still shows its headings, with one cell across all columns saying so.
    if (table.rows.empty())
        html += QStringLiteral("<tr><td colspan=\"%1\">none</td></tr>").arg(table.columns.size());
    return html + QStringLiteral("</table>");
}

// A4 less two 12 mm margins leaves 186 mm, so the 180 mm body fits; that is about 680 CSS pixels,
// enough for a 640 wide chart. Sections avoid page breaks, to keep a chart with its table.
constexpr const char* kStyle = R"(<style>
@page { size: A4; margin: 12mm; }
body { font-family: sans-serif; font-size: 11pt; color: #000; background: #fff; margin: 0 auto; max-width: 180mm; }
h1 { font-size: 16pt; } h2 { font-size: 12pt; margin-top: 1.2em; }
section { break-inside: avoid; }
table { border-collapse: collapse; margin-top: 4px; font-size: 9pt; }
th, td { border: 1px solid #888; padding: 1px 5px; text-align: left; }
svg { max-width: 100%; height: auto; display: block; }
</style>)";

}  // namespace

// report.strError is not shown in the page, so a caller has to act on it beforehand.
QString YieldReportHtml(const CYieldFilter& filter, const CYieldReport& report)
{
    // Only filters that are set are named: station A with plan EOL reads "station A, plan EOL. ".
    QStringList picked;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, QString>>{
             {"station", filter.strStation}, {"operator", filter.strOperator}, {"plan", filter.strPlan}})
        if (!value.isEmpty())
            picked << QLatin1String(name) + QStringLiteral(" ") + value;
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>DORVA4 yield %1 to %2</title>")
                       .arg(Esc(filter.strFrom), Esc(filter.strTo)) +
                   QString::fromLatin1(kStyle) + QStringLiteral("</head><body>\n");
    html += QStringLiteral("<h1>DORVA4 yield, %1 to %2</h1>\n<p>").arg(Esc(filter.strFrom), Esc(filter.strTo));
    if (!picked.isEmpty())
        html += Esc(picked.join(QStringLiteral(", "))) + QStringLiteral(". ");
    html += QStringLiteral("Figures from %1.").arg(Esc(QString::fromStdString(report.strSource)));
    // The full stop is added here, so the note should come without one.
    if (!report.strNote.empty())
        html += u' ' + Esc(QString::fromStdString(report.strNote)) + u'.';
    // The wording depends on the source: with site figures, the waiting units are missing from the
    // numbers, and the reader has to know that.
    if (report.nWaiting > 0)
        html += QStringLiteral(" %1 unit(s) of this bench %2.")
                    .arg(report.nWaiting)
                    .arg(report.bFromSite ? QStringLiteral("still wait for the site and are not counted here")
                                          : QStringLiteral("are not on the site yet"));
    html += QStringLiteral("</p>\n");
    for (const auto& [id, table] : report.tables) {
        html += QStringLiteral("<section><h2>") + Esc(QString::fromUtf8(YieldQuery(id).title)) + QStringLiteral("</h2>\n");
        // A figure without bars gets its table alone, not an empty chart.
        const std::vector<CYieldBar> bars = YieldBars(id, table);
        if (!bars.empty())
            html += SvgBars(bars) + u'\n';
        html += Table(table) + QStringLiteral("</section>\n");
    }
    return html + QStringLiteral("</body></html>\n");
}
