// SPDX-License-Identifier: MIT
#include "core/displaytext.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Checks how DisplayText prepares strings for a terminal or a label: control and direction
// characters are stripped, right-to-left text is isolated, and long text is cut or wrapped. Qt
// Test runs the _data slot first to fill a table, then calls the slot of the same name once per
// row, where QFETCH reads the columns. Column names and types must therefore agree between the two
// slots of a pair.
class DisplayTextTest : public QObject
{
    Q_OBJECT

private slots:
    void forTerminal_data();
    void forTerminal();
    void isolatedLabel_data();
    void isolatedLabel();
    void cut_data();
    void cut();
    void wrapped_data();
    void wrapped();
};

void DisplayTextTest::forTerminal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << u"  model claude-sonnet-4-5: 12.0 tok/s"_s
                           << u"  model claude-sonnet-4-5: 12.0 tok/s"_s;
    // Only the ESC goes; the printable rest of the sequence stays, and without ESC a terminal
    // shows it as plain text.
    QTest::newRow("colour escape") << u"evil\u001B[31mred\u001B[0m"_s << u"evil[31mred[0m"_s;
    QTest::newRow("a faked line") << u"cli\nrequests tracked: 0  error: none"_s
                                  << u"clirequests tracked: 0  error: none"_s;
    QTest::newRow("carriage return") << u"abc\rXYZ"_s << u"abcXYZ"_s;
    // U+009B is the one-character form of ESC [, so removing ESC alone would not be enough.
    QTest::newRow("bell, delete, C1") << u"a\u0007b\u007Fc\u009Bd"_s << u"abcd"_s;
    QTest::newRow("right-to-left override") << u"gpt\u202Eevil"_s << u"gptevil"_s;
    QTest::newRow("isolates and marks") << u"\u2067a\u2069\u200Fb\u061C"_s << u"ab"_s;
    QTest::newRow("other scripts stay") << u"é 模型 نموذج"_s << u"é 模型 نموذج"_s;
}

void DisplayTextTest::forTerminal()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::forTerminal(text), shown);
}

void DisplayTextTest::isolatedLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << u"web-app"_s << u"web-app"_s;
    // With the override gone no right-to-left letter is left, so the label gets no isolate around
    // it.
    QTest::newRow("override removed") << u"gpt\u202E-4o"_s << u"gpt-4o"_s;
    // A stray isolate end would close the isolate early; it goes too.
    QTest::newRow("right-to-left text isolated") << u"\u2069نموذج\u202E"_s << u"\u2068نموذج\u2069"_s;
    QTest::newRow("controls removed") << u"a\tb\nc"_s << u"abc"_s;
}

void DisplayTextTest::isolatedLabel()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::isolatedLabel(text), shown);
}

void DisplayTextTest::wrapped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("fits") << u"No key"_qs << QStringList{u"No key"_qs};
    // At the width of 8 that wrapped() passes, "aaa bbb" takes 7 and adding " ccc" would make 11.
    QTest::newRow("broken at spaces") << u"aaa bbb ccc ddd"_qs << QStringList{u"aaa bbb"_qs, u"ccc ddd"_qs};
    QTest::newRow("exactly the width") << u"aaaa bbbb"_qs << QStringList{u"aaaa"_qs, u"bbbb"_qs};
    QTest::newRow("a word longer than a line stays whole")
        << u"in /a/very/long/path/.env now"_qs
        << QStringList{u"in"_qs, u"/a/very/long/path/.env"_qs, u"now"_qs};
    // Text of spaces alone gives an empty list, not a list with one empty line.
    QTest::newRow("nothing") << u"  "_qs << QStringList{};
}

void DisplayTextTest::wrapped()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(DisplayText::wrapped(text, 8), lines);
}

void DisplayTextTest::cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << u"gpt-4o"_s << 64 << u"gpt-4o"_s;
    QTest::newRow("exactly") << QString(64, u'x') << 64 << QString(64, u'x');
    // The ellipsis counts towards the limit: 63 letters and the ellipsis make 64.
    QTest::newRow("long") << QString(100, u'x') << 64 << QString(63, u'x') + u"…"_s;
    // The emoji takes two UTF-16 units, so the text has 5 and a limit of 4 leaves 3 before the
    // ellipsis. That would split the pair, so the whole emoji is dropped.
    QTest::newRow("surrogate pair at the cut") << u"ab😀c"_s << 4 << u"ab…"_s;
}

void DisplayTextTest::cut()
{
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::cut(text, max), shown);
}

QTEST_GUILESS_MAIN(DisplayTextTest)
#include "tst_displaytext.moc"
