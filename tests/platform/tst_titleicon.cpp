// SPDX-License-Identifier: MIT
#include "platform/linux/titleicon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// Builds the titles the tests render. plain is the glyph, a space and the text, so an empty glyph
// leaves a leading space, and the money suffix is not part of it.
StatusTitle title(const QString &glyph, TitleTint glyphTint, const QString &text, const QString &money = {},
                  TitleTint moneyTint = TitleTint::normal)
{
    StatusTitle t;
    t.glyph = glyph;
    t.glyphTint = glyphTint;
    t.text = text;
    t.moneySuffix = money;
    t.moneyTint = moneyTint;
    t.plain = glyph + u' ' + text;
    return t;
}

// Counts pixels close to a colour within a band of rows (fractions of the height).
int pixelsNear(const QImage &image, const QColor &color, double fromRow, double toRow)
{
    int count = 0;
    // Rows are cut to whole numbers and the end row is left out: at a height of 44, the band 0 to
    // 0.5 is rows 0 to 21 and 0.5 to 1 is rows 22 to 43, so the two halves share no row.
    for (int y = int(image.height() * fromRow); y < int(image.height() * toRow); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The alpha limit leaves out faint antialiased edges, and each channel may be at most
            // 39 off. For the orange (255, 149, 0), a pixel of (255, 110, 0) counts and (255, 109,
            // 0) does not.
            if (c.alpha() > 200 && qAbs(c.red() - color.red()) < 40 && qAbs(c.green() - color.green()) < 40 &&
                qAbs(c.blue() - color.blue()) < 40)
                ++count;
        }
    }
    return count;
}

// The two colours differ by 90 in green, more than twice the 39 that pixelsNear() allows, so no
// pixel can count as both.
const QColor orange(0xFF, 0x95, 0x00);
const QColor red(0xFF, 0x3B, 0x30);

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &color)
{
    // Undoes the sRGB curve. The channels come in from 0 to 1, and the weights below hold for
    // linear light only.
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and white on black gives 1.05 / 0.05 = 21.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The icon as a panel of the given colour shows it.
QImage onPanel(const QImage &icon, const QColor &panel)
{
    // RGB32 carries no alpha, so translucent icon pixels are blended with the panel and later
    // reads get the colour as seen.
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    return shown;
}

// The strongest contrast any pixel of a band of rows has against the
// background: the colour the text or glyph is drawn in, where it is drawn.
double inkContrast(const QImage &shown, const QColor &background, double fromRow, double toRow)
{
    // 1 is the lowest ratio contrast() can give, so a band that is plain background returns 1 and
    // fails any real threshold.
    double best = 1;
    for (int y = int(shown.height() * fromRow); y < int(shown.height() * toRow); ++y)
        for (int x = 0; x < shown.width(); ++x)
            best = qMax(best, contrast(shown.pixelColor(x, y), background));
    return best;
}

} // namespace

// Makes StatusTitle known to QMetaType, through which the data column and QFETCH of that type pass
// it.
Q_DECLARE_METATYPE(StatusTitle)

class TitleIconTest : public QObject
{
    Q_OBJECT

private slots:
    void compactText_data();
    void compactText();
    void colours();
    void sharpOnHiDpi();
    void legibleOnLightAndDarkPanels_data();
    void legibleOnLightAndDarkPanels();
};

void TitleIconTest::compactText_data()
{
    // A rate comes down to its number, without unit or "avg"; the offline dashes stay, and a state
    // in words becomes an ellipsis.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("compact");
    QTest::newRow("rate") << u"1.2k tok/s"_qs << u"1.2k"_qs;
    QTest::newRow("average") << u"3.2 tok/s avg"_qs << u"3.2"_qs;
    QTest::newRow("offline") << u"--"_qs << u"--"_qs;
    QTest::newRow("idle") << u"idle"_qs << u"…"_qs;
    QTest::newRow("waiting") << u"waiting"_qs << u"…"_qs;
}

void TitleIconTest::compactText()
{
    QFETCH(QString, text);
    QFETCH(QString, compact);
    QCOMPARE(TitleIcon::compactText(title({}, TitleTint::normal, text)), compact);
}

void TitleIconTest::colours()
{
    const QImage streaming = TitleIcon::render(title(u"⚡︎"_qs, TitleTint::orange, u"12 tok/s"_qs), 44, 1);
    QVERIFY(pixelsNear(streaming, orange, 0, 0.5) > 20); // an orange bolt on top
    QCOMPARE(pixelsNear(streaming, orange, 0.5, 1), 0);  // the rate below is not tinted without money

    const QImage stale = TitleIcon::render(title(u"⚠︎"_qs, TitleTint::normal, u"12 tok/s"_qs), 44, 1);
    // The tint passed in is normal, so the orange expected here cannot come from glyphTint.
    QVERIFY(pixelsNear(stale, orange, 0, 0.5) > 20); // the warning triangle

    const QImage expensive = TitleIcon::render(
        title(u"⚡︎"_qs, TitleTint::orange, u"900 tok/s"_qs, u"$6.00/hr"_qs, TitleTint::red), 44, 1);
    QVERIFY(pixelsNear(expensive, red, 0.5, 1) > 10); // the rate in the money's red

    // With neither glyph nor money there is nothing to tint, so both colours are searched for over
    // the whole height.
    const QImage idle = TitleIcon::render(title({}, TitleTint::normal, u"idle"_qs), 44, 1);
    QCOMPARE(pixelsNear(idle, orange, 0, 1), 0);
    QCOMPARE(pixelsNear(idle, red, 0, 1), 0);
}

void TitleIconTest::sharpOnHiDpi()
{
    // A side of 22 at a ratio of 2 must give 44 real pixels that carry the ratio, so the icon
    // still takes 22 logical pixels when drawn.
    const QImage image = TitleIcon::render(title(u"⚡︎"_qs, TitleTint::orange, u"999.9M tok/s"_qs), 22, 2);
    QCOMPARE(image.size(), QSize(44, 44));
    QCOMPARE(image.devicePixelRatio(), 2.0);
    QVERIFY(pixelsNear(image, orange, 0, 0.5) > 20);
}

void TitleIconTest::legibleOnLightAndDarkPanels_data()
{
    QTest::addColumn<StatusTitle>("shownTitle");
    // The name becomes part of the picture's file name, so two rows with the same name would
    // overwrite each other's pictures.
    QTest::addColumn<QString>("name");
    QTest::newRow("plain rate") << title(u"·"_qs, TitleTint::normal, u"12 tok/s"_qs) << u"plain"_qs;
    QTest::newRow("orange money") << title(u"⚡︎"_qs, TitleTint::orange, u"12 tok/s"_qs, u"$1.20/hr"_qs,
                                           TitleTint::orange)
                                  << u"orange"_qs;
    QTest::newRow("red money") << title(u"⚡︎"_qs, TitleTint::orange, u"900 tok/s"_qs, u"$6.00/hr"_qs,
                                        TitleTint::red)
                               << u"red"_qs;
    QTest::newRow("warning") << title(u"⚠︎"_qs, TitleTint::normal, u"12 tok/s"_qs) << u"warning"_qs;
    QTest::newRow("offline") << title({}, TitleTint::normal, u"--"_qs) << u"offline"_qs;
}

// Panels come light (GNOME's default, #f6f5f4) and dark; the icon's rate and
// glyph must read at the sizes panels use, 22 and 24 pixels, on both.
void TitleIconTest::legibleOnLightAndDarkPanels()
{
    QFETCH(StatusTitle, shownTitle);
    QFETCH(QString, name);
    // The pictures land below the folder the test is run from. They are for people to look at: no
    // check reads them back.
    const QDir artifacts(QDir::current().absoluteFilePath(u"icon-artifacts"_qs));
    QVERIFY(artifacts.mkpath(u"."_qs));
    const QList<std::pair<QString, QColor>> panels{{u"light"_qs, QColor(0xF6, 0xF5, 0xF4)},
                                                   {u"dark"_qs, QColor(0x24, 0x1F, 0x31)}};
    for (const auto &[panelName, panel] : panels) {
        for (const int side : {22, 24}) {
            const QImage shown = onPanel(TitleIcon::render(shownTitle, side, 1), panel);
            // Eight times larger, 176 or 192 pixels a side. scaled() repeats pixels by default
            // instead of smoothing them, so the picture shows the real pixel edges.
            shown.scaled(side * 8, side * 8)
                .save(
                    artifacts.absoluteFilePath(u"%1-on-%2-panel-%3px.png"_qs.arg(name, panelName).arg(side)));
            // The tile behind the rate, left of any text the icon can hold.
            const QColor background = shown.pixelColor(int(side * 0.03) + 1, int(side * 0.5));
            const QString where = u"%1 px on the %2 panel"_qs.arg(side).arg(panelName);
            // 4.5:1 is the WCAG AA minimum for text of normal size. One pixel of strong ink is
            // enough to pass a band, so antialiased edges do not count against it.
            QVERIFY2(inkContrast(shown, background, 0.5, 1.0) >= 4.5, qPrintable(u"rate, "_qs + where));
            // The offline title has no glyph, so its upper half is not held to any contrast.
            if (!shownTitle.glyph.isEmpty())
                QVERIFY2(inkContrast(shown, background, 0.0, 0.5) >= 4.5, qPrintable(u"glyph, "_qs + where));
        }
    }
}

// Painting text needs a QGuiApplication, so it is built before the tests run, and as the first
// local it is destroyed after the test object.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TitleIconTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_titleicon.moc"
