// SPDX-License-Identifier: MIT
#include "core/readablecolor.h"

#include <QTest>

using ReadableColor::contrast;

class ReadableColorTest : public QObject
{
    Q_OBJECT

private slots:
    void contrastOfKnownPairs_data();
    void contrastOfKnownPairs();
    void readableOn_data();
    void readableOn();
    void blendIsWhatThePainterShows();
};

void ReadableColorTest::contrastOfKnownPairs_data()
{
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("either order") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("the same colour") << QColor(0x80, 0x40, 0x20) << QColor(0x80, 0x40, 0x20) << 1.0;
    // The grey commonly given as the lightest that passes on white, and the next one that fails.
    QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("#777777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    QTest::newRow("system orange on white") << QColor(0xFF, 0x95, 0x00) << QColor(Qt::white) << 2.20;
    QTest::newRow("system red on white") << QColor(0xFF, 0x3B, 0x30) << QColor(Qt::white) << 3.55;
}

void ReadableColorTest::contrastOfKnownPairs()
{
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(double, ratio);
    QVERIFY2(std::abs(contrast(first, second) - ratio) < 0.01,
             qPrintable(QString::number(contrast(first, second))));
}

void ReadableColorTest::readableOn_data()
{
    QTest::addColumn<QColor>("wanted");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("kept");     // already readable: returned as it is
    QTest::addColumn<bool>("darkened"); // otherwise: darker (or lighter) than wanted
    const QColor orange(0xFF, 0x95, 0x00), red(0xFF, 0x3B, 0x30);
    const QColor white(Qt::white), darkMenu(0x2A, 0x2A, 0x2A), blue(0x30, 0x8C, 0xC6);
    QTest::newRow("black on white is kept") << QColor(Qt::black) << white << true << false;
    QTest::newRow("orange on a dark menu is kept") << orange << darkMenu << true << false;
    QTest::newRow("orange on white darkens") << orange << white << false << true;
    QTest::newRow("red on white darkens") << red << white << false << true;
    QTest::newRow("faint grey on white darkens") << QColor(0xBB, 0xBB, 0xBB) << white << false << true;
    QTest::newRow("faint grey on a dark menu lightens")
        << QColor(0x55, 0x55, 0x55) << darkMenu << false << false;
    QTest::newRow("dark red on a dark menu lightens")
        << QColor(0x80, 0x10, 0x10) << darkMenu << false << false;
    // White can never reach 4.5 on this blue: the only readable lightness is on the dark side.
    QTest::newRow("white on a middle blue turns dark") << white << blue << false << true;
}

// The result reads at 4.5:1, keeps its hue, and is the nearest lightness
// that does: one step back towards the wanted colour no longer reads.
void ReadableColorTest::readableOn()
{
    QFETCH(QColor, wanted);
    QFETCH(QColor, background);
    QFETCH(bool, kept);
    QFETCH(bool, darkened);
    const QColor shown = ReadableColor::readableOn(wanted, background);
    QVERIFY2(contrast(shown, background) >= 4.5,
             qPrintable(shown.name() + u" on "_qs + background.name() + u": "_qs +
                        QString::number(contrast(shown, background))));
    if (kept) {
        QCOMPARE(shown.rgb(), wanted.rgb());
        return;
    }
    QCOMPARE(shown.lightnessF() < wanted.lightnessF(), darkened);
    if (wanted.hslSaturationF() > 0.1 && shown.hslSaturationF() > 0.1)
        QVERIFY2(std::abs(shown.hslHueF() - wanted.hslHueF()) < 0.02, qPrintable(shown.name()));
    // Nearest: no more contrast than it takes.
    QVERIFY2(contrast(shown, background) < 4.6, qPrintable(QString::number(contrast(shown, background))));
}

void ReadableColorTest::blendIsWhatThePainterShows()
{
    const QColor shown = ReadableColor::blend(QColor(Qt::black), QColor(Qt::white), 0.62);
    QCOMPARE(shown.red(), 97);
    QCOMPARE(shown.green(), 97);
    QCOMPARE(shown.alpha(), 255);
}

QTEST_APPLESS_MAIN(ReadableColorTest)
#include "tst_readablecolor.moc"
