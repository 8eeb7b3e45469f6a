// SPDX-License-Identifier: MIT
#include "core/format.h"

#include <QLocale>
#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

// Pins down the exact text of the number formatters, mostly at the values where the unit or the
// count of decimals changes. The table-driven slots each run once per row of their _data slot,
// while groupedFormatters() sets the grouped and plain forms side by side. The last test switches
// the process to a German locale and back, so it must restore the locale before anything in it can
// fail. The formatters are free functions that share names with the slots, which is why they are
// called with a leading "::".
class FormatTest : public QObject
{
    Q_OBJECT

private slots:
    void fmt_data();
    void fmt();
    void bigFmt_data();
    void bigFmt();
    void money_data();
    void money();
    void groupedAmounts_data();
    void groupedAmounts();
    void groupedFormatters();
    void realText_data();
    void realText();
    void ignoresDecimalCommaLocale();
};

void FormatTest::fmt_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << -5.0 << "0";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0";
    // Under 0.05 the value is dropped to "0", although two decimals could still show 0.04.
    QTest::newRow("below the smallest step") << 0.04 << "0";
    QTest::newRow("two decimals from 0.05") << 0.05 << "0.05";
    // 0.0999 rounds up to 0.10 with two decimals, while 0.1 itself is already in the one-decimal
    // range and prints as "0.1".
    QTest::newRow("two decimals below 0.1") << 0.0999 << "0.10";
    QTest::newRow("one decimal from 0.1") << 0.1 << "0.1";
    QTest::newRow("one decimal below 9.95") << 9.94 << "9.9";
    // Whole numbers begin at 9.95 and not at 10, so a value that rounds to 10 is never written
    // "10.0".
    QTest::newRow("just carries to 10") << 9.95 << "10";
    QTest::newRow("whole number") << 994.0 << "994";
    // The unit changes before 1000: 995 / 1000 is 0.995, which one decimal rounds to 1.0.
    QTest::newRow("thousands from 995") << 995.0 << "1.0k";
    QTest::newRow("one decimal k") << 9949.0 << "9.9k";
    QTest::newRow("whole k from 9950") << 9950.0 << "10k";
    // 994.999 rounds to 995 without decimals; one more unit of value moves the text to "1.0M".
    QTest::newRow("largest k") << 994999.0 << "995k";
    QTest::newRow("millions from 995000") << 995000.0 << "1.0M";
    QTest::newRow("largest M") << 999949999.0 << "999.9M";
    // 999.95 M would round to "1000.0M", so the next unit takes over here, with two decimals.
    QTest::newRow("billions from 999950000") << 999950000.0 << "1.00B";
    QTest::newRow("many billions") << 12345000000.0 << "12.35B";
}

void FormatTest::fmt()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // Inside the class a plain fmt would find the test slot, so "::" is needed to reach the
    // function under test.
    QCOMPARE(::fmt(value), text);
}

void FormatTest::bigFmt_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("rounds down below 999.5") << 999.4 << "999";
    // 999.5 would round to "1000", so thousands start here; fmt() already changes at 995.
    QTest::newRow("thousands from 999.5") << 999.5 << "1.0k";
    // 999.949 rounds down to 999.9; from 999950 on it would read "1000.0k", hence the change to M
    // in the next row.
    QTest::newRow("largest k") << 999949.0 << "999.9k";
    QTest::newRow("millions from 999950") << 999950.0 << "1.0M";
    QTest::newRow("largest M") << 949999999.0 << "950.0M";
    // Billions start early, at 0.95: one dollar less of value still prints as "950.0M", the row
    // above.
    QTest::newRow("billions from 950M") << 950000000.0 << "0.95B";
    QTest::newRow("billions") << 960000000.0 << "0.96B";
}

void FormatTest::bigFmt()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(::bigFmt(value), text);
}

void FormatTest::money_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "$0.00";
    QTest::newRow("negative") << -3.0 << "$0.00";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "$0.00";
    // From half a cent on, two decimals show something other than zero; below it more decimals are
    // used.
    QTest::newRow("half a cent rounds up") << 0.005 << "$0.01";
    QTest::newRow("just under half a cent") << 0.0049 << "$0.0049";
    // Small amounts keep two significant digits, so 0.004 needs four decimals and 0.0001 needs
    // five.
    QTest::newRow("four decimals") << 0.004 << "$0.0040";
    QTest::newRow("five decimals") << 0.0001 << "$0.00010";
    QTest::newRow("three decimals at least") << 0.0042 << "$0.0042";
    // Two significant digits would take eight decimals here. The limit of six leaves only zeros,
    // which still differs from the "$0.00" of a true zero.
    QTest::newRow("six decimals at most") << 0.0000001 << "$0.000000";
    QTest::newRow("no grouping") << 1234.5 << "$1234.50";
}

void FormatTest::money()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(::money(value), text);
}

void FormatTest::groupedAmounts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("grouped");
    QTest::newRow("under a thousand") << "$999.99 burned"
                                      << "$999.99 burned";
    QTest::newRow("a thousand") << "$1000.00"
                                << "$1,000.00";
    // Groups of three are counted leftwards from the decimal point; the digits after it stay as
    // they are.
    QTest::newRow("several groups") << "$1234567.5"
                                    << "$1,234,567.5";
    QTest::newRow("every amount of a line") << "Budget today $6481.12 of $10000 · projected $12345"
                                            << "Budget today $6,481.12 of $10,000 · projected $12,345";
    QTest::newRow("decimals stay whole") << "$0.000123"
                                         << "$0.000123";
    // The dollar sign is what marks an amount, so a port, a year or a token count in the same line
    // gets no comma.
    QTest::newRow("figures without a dollar sign stay") << "127.0.0.1:4000 · 2025 · 12000 tok"
                                                        << "127.0.0.1:4000 · 2025 · 12000 tok";
    QTest::newRow("a dollar sign alone") << "$ and $"
                                         << "$ and $";
    // Here the digits end with the string, with no following character to stop at.
    QTest::newRow("at the very end") << "total $5000"
                                     << "total $5,000";
}

void FormatTest::groupedAmounts()
{
    QFETCH(QString, text);
    QFETCH(QString, grouped);
    QCOMPARE(::groupedAmounts(text), grouped);
}

// The grouped forms add commas only: the plain forms, which the report and
// the CSV print, keep their digits.
void FormatTest::groupedFormatters()
{
    QCOMPARE(::groupedMoney(6481.13), u"$6,481.13"_qs);
    QCOMPARE(::money(6481.13), u"$6481.13"_qs);
    QCOMPARE(::groupedMoney(0.0042), u"$0.0042"_qs);
    // There is no unit above B, so 1.23456e12 is 1234.56 billions and the grouping has something
    // to do.
    QCOMPARE(::groupedBigFmt(1.23456e12), u"1,234.56B"_qs);
    QCOMPARE(::bigFmt(1.23456e12), u"1234.56B"_qs);
    QCOMPARE(::groupedBigFmt(999.4), u"999"_qs);
    QCOMPARE(::groupedNumber(u"1234567"_qs), u"1,234,567"_qs);
    // Text without digits passes through unchanged.
    QCOMPARE(::groupedNumber(u"…"_qs), u"…"_qs);
}

void FormatTest::realText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero keeps a fraction") << 0.0 << "0.0";
    QTest::newRow("whole number keeps a fraction") << 42.0 << "42.0";
    QTest::newRow("half") << 12.5 << "12.5";
    QTest::newRow("quarter") << 0.25 << "0.25";
    // The sum is not the double nearest to 0.3, and it takes 17 significant digits to read back
    // the same value.
    QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("one ten-thousandth stays fixed") << 0.0001 << "0.0001";
    QTest::newRow("below it turns to exponent") << 0.00001 << "1e-05";
    QTest::newRow("exponent with digits") << 0.0000123 << "1.23e-05";
    QTest::newRow("negative") << -2.5 << "-2.5";
    QTest::newRow("epoch seconds") << 1765000000.25 << "1765000000.25";
    // The exponent form gets no added ".0", unlike the whole number 42.
    QTest::newRow("huge") << 1e16 << "1e+16";
}

void FormatTest::realText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(::realText(value), text);
}

void FormatTest::ignoresDecimalCommaLocale()
{
    // QCoreApplication calls setlocale(LC_ALL, "") on Linux; a German user must still see 1.5.
    const char *previous = std::setlocale(LC_ALL, nullptr);
    // setlocale() may reuse the storage behind its result, so the name is copied before the next
    // call.
    const QByteArray restore = previous ? QByteArray(previous) : QByteArray("C");
    // A missing locale fails the test rather than skipping it. A failed setlocale() changes
    // nothing, so returning here leaves nothing to restore.
    QVERIFY2(std::setlocale(LC_ALL, "de_DE.UTF-8"),
             "locale de_DE.UTF-8 is not installed (scripts/bootstrap)");
    // Qt keeps its default locale apart from the C library's, so both are switched to cover either
    // way of formatting.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const QString printed = QString::fromLatin1(probe);
    // All results are gathered before the first comparison: a failing QCOMPARE returns at once and
    // would otherwise leave the German locale on for whatever runs next.
    const QString rate = ::fmt(1.5), count = ::bigFmt(1500), dollars = ::money(1234.5);
    const QString tiny = ::money(0.0042);
    std::setlocale(LC_ALL, restore.constData());
    QLocale::setDefault(QLocale::c());

    QCOMPARE(printed, QStringLiteral("1,5")); // the locale really was in force
    QCOMPARE(rate, QStringLiteral("1.5"));
    QCOMPARE(count, QStringLiteral("1.5k"));
    QCOMPARE(dollars, QStringLiteral("$1234.50"));
    QCOMPARE(tiny, QStringLiteral("$0.0042"));
}

QTEST_GUILESS_MAIN(FormatTest)
#include "tst_format.moc"
