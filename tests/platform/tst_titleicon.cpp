#include "platform/linux/titleicon.h"

#include <QGuiApplication>
#include <QTest>

namespace {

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
    for (int y = int(image.height() * fromRow); y < int(image.height() * toRow); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && qAbs(c.red() - color.red()) < 40 && qAbs(c.green() - color.green()) < 40 &&
                qAbs(c.blue() - color.blue()) < 40)
                ++count;
        }
    }
    return count;
}

const QColor orange(0xFF, 0x95, 0x00);
const QColor red(0xFF, 0x3B, 0x30);

} // namespace

Q_DECLARE_METATYPE(StatusTitle)

class TitleIconTest : public QObject
{
    Q_OBJECT

private slots:
    void compactText_data();
    void compactText();
    void colours();
    void sharpOnHiDpi();
};

void TitleIconTest::compactText_data()
{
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
    QVERIFY(pixelsNear(stale, orange, 0, 0.5) > 20); // the warning triangle

    const QImage expensive = TitleIcon::render(
        title(u"⚡︎"_qs, TitleTint::orange, u"900 tok/s"_qs, u"$6.00/hr"_qs, TitleTint::red), 44, 1);
    QVERIFY(pixelsNear(expensive, red, 0.5, 1) > 10); // the rate in the money's red

    const QImage idle = TitleIcon::render(title({}, TitleTint::normal, u"idle"_qs), 44, 1);
    QCOMPARE(pixelsNear(idle, orange, 0, 1), 0);
    QCOMPARE(pixelsNear(idle, red, 0, 1), 0);
}

void TitleIconTest::sharpOnHiDpi()
{
    const QImage image = TitleIcon::render(title(u"⚡︎"_qs, TitleTint::orange, u"999.9M tok/s"_qs), 22, 2);
    QCOMPARE(image.size(), QSize(44, 44));
    QCOMPARE(image.devicePixelRatio(), 2.0);
    QVERIFY(pixelsNear(image, orange, 0, 0.5) > 20);
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TitleIconTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_titleicon.moc"
