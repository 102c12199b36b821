// Draws the program's icon (a card terminal with a card in its slot and four LEDs)
// at 128, 64, 48, 32 and 16 pixels and writes the PNGs and the Windows .ico next to this
// file. Run by hand after changing the picture: cmake --build <dir> --target icons
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

QImage Draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);   // drawn on a 48-unit grid

    // Body.
    p.setPen(QPen(QColor(0x16, 0x2B, 0x4C), 1.5));
    p.setBrush(QColor(0x2B, 0x4C, 0x7E));
    p.drawRoundedRect(QRectF(3.5, 12.5, 41, 33), 5, 5);
    // Card standing in the slot, with its chip.
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(QColor(0xF4, 0xF4, 0xF4));
    p.drawRect(QRectF(13.5, 1.5, 21, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0xB0, 0x40));
    p.drawRoundedRect(QRectF(17, 5, 7, 6), 1, 1);
    // Slot.
    p.setBrush(QColor(0x0C, 0x18, 0x2C));
    p.drawRect(QRectF(10, 14, 28, 3));
    // Display.
    p.setBrush(QColor(0xBF, 0xE3, 0xC8));
    p.drawRect(QRectF(9, 20, 30, 10));
    // Four LEDs.
    const QColor leds[] = {QColor(0xE5, 0x39, 0x35), QColor(0x43, 0xA0, 0x47), QColor(0xFD, 0xD8, 0x35),
                           QColor(0x1E, 0x88, 0xE5)};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(leds[i]);
        p.drawEllipse(QPointF(12 + 8 * i, 38), 3, 3);
    }
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void Put16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xFF)).append(char(v >> 8));
}

void Put32(QByteArray& out, quint32 v)
{
    Put16(out, quint16(v & 0xFFFF));
    Put16(out, quint16(v >> 16));
}

// One icon image as Windows stores it: a 32-bit bottom-up DIB (height doubled for
// the mask) followed by the 1-bit AND mask, rows padded to 4 bytes.
QByteArray Dib(const QImage& image)
{
    const int w = image.width(), h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    Put32(out, 40);
    Put32(out, quint32(w));
    Put32(out, quint32(2 * h));
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    Put32(out, quint32(w * h * 4 + maskStride * h));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const QRgb px = image.pixel(x, y);
            out.append(char(qBlue(px))).append(char(qGreen(px))).append(char(qRed(px))).append(char(qAlpha(px)));
        }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(image.pixel(x, y)) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

QByteArray Ico(const std::vector<QImage>& images)
{
    QByteArray out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, quint16(images.size()));
    std::vector<QByteArray> dibs;
    for (const QImage& image : images)
        dibs.push_back(Dib(image));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.append(char(images[i].width())).append(char(images[i].height()));
        out.append('\0').append('\0');   // no palette, reserved
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, quint32(dibs[i].size()));
        Put32(out, offset);
        offset += quint32(dibs[i].size());
    }
    for (const QByteArray& dib : dibs)
        out.append(dib);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const QDir dir(QString::fromLocal8Bit(argc > 1 ? argv[1] : "."));
    // 64 and 128 only for desktops and software centres; the window and the .ico
    // take 48, 32 and 16.
    std::vector<QImage> images;
    for (int size : {128, 64, 48, 32, 16}) {
        const QImage image = Draw(size);
        const QString path = dir.filePath(QStringLiteral("icons/DORVA4_Test_%1.png").arg(size));
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
        if (size <= 48)
            images.push_back(image);
    }
    QFile ico(dir.filePath(QStringLiteral("DORVA4_Test.ico")));
    if (!ico.open(QIODevice::WriteOnly) || ico.write(Ico(images)) < 0) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(ico.fileName()));
        return 1;
    }
    return 0;
}
