// SPDX-License-Identifier: MIT
// Every text of the menu's information rows, measured on a screenshot of the
// open menu in a light and a dark palette: the strongest ink of each run of
// text against the background around it reads at 4.5:1 at least.
#include "menufixture.h"

#include "app/widgets/styledrowview.h"
#include "app/widgets/styledtextpainter.h"
#include "core/readablecolor.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QStyle>
#include <QWidgetAction>

#include <cmath>

namespace {

// One run of text and where it is on screen.
struct TextBox
{
    QString text;
    QRect place;
};

// The boxes of a line's runs drawn from topLeft; a column gap moves the next run to `column`.
QList<TextBox> boxesOf(const StyledText &line, QPointF topLeft, std::optional<qreal> column = std::nullopt)
{
    QList<TextBox> boxes;
    const qreal height = std::ceil(StyledTextPainter::naturalSize(line).height());
    qreal x = topLeft.x();
    for (const StyledRun &run : line) {
        if (run.columnGap && column) {
            x = std::max(x, *column);
            continue;
        }
        const qreal width = QFontMetricsF(StyledTextPainter::rowFont(run.weight)).horizontalAdvance(run.text);
        if (!run.text.trimmed().isEmpty())
            boxes << TextBox{run.text, QRectF(x, topLeft.y(), width, height).toAlignedRect()};
        x += width;
    }
    return boxes;
}

QList<TextBox> shifted(QList<TextBox> boxes, QPoint by)
{
    for (TextBox &box : boxes)
        box.place.translate(by);
    return boxes;
}

// Every run of text of the menu's information rows, in the menu's coordinates.
QList<TextBox> informationText(QMenu *menu)
{
    QList<TextBox> boxes;
    for (QAction *action : menu->actions()) {
        auto *widgetAction = qobject_cast<QWidgetAction *>(action);
        if (!widgetAction || !action->isVisible())
            continue;
        QWidget *view = widgetAction->defaultWidget();
        const QPoint at = view->pos();
        if (auto *row = qobject_cast<StyledRowView *>(view)) {
            boxes << shifted(boxesOf(row->text(), QPointF(10, 4)), at);
        } else if (auto *summary = qobject_cast<SummaryBlockView *>(view)) {
            boxes << shifted(boxesOf(summary->summaryAttr(), QPointF(10, 5)), at);
            qreal labelsBottom = 0;
            for (qsizetype i = 0; i < summary->chart().labels.size(); ++i) {
                const QRectF area = summary->labelArea(i);
                if (!area.isEmpty())
                    boxes << TextBox{summary->chart().labels[i], area.toAlignedRect().translated(at)};
                labelsBottom = std::max(labelsBottom, area.bottom());
            }
            boxes << TextBox{summary->chart().peakValue,
                             summary->peakValueArea().toAlignedRect().translated(at)};
            boxes << shifted(boxesOf(summary->detailAttr(), QPointF(10, labelsBottom + 2)), at);
        } else if (auto *models = qobject_cast<TopModelsView *>(view)) {
            boxes << shifted(boxesOf(models->headerAttr(), QPointF(10, 4)), at);
            qreal y = 4 + std::ceil(StyledTextPainter::naturalSize(models->headerAttr()).height()) + 2;
            for (const StyledText &modelRow : models->rowAttrs()) {
                boxes << shifted(boxesOf(modelRow, QPointF(10, y), models->figuresColumn()), at);
                y += std::ceil(StyledTextPainter::naturalSize(modelRow).height()) + 2;
            }
        }
    }
    return boxes;
}

// The box's background (the colour most of its pixels have) and its ink
// (the pixel that stands out most from it), as the screen shows them.
std::pair<QColor, QColor> backgroundAndInk(const QImage &shown, const QRect &box)
{
    QHash<QRgb, int> counts;
    const QRect inside = box.intersected(shown.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[shown.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    QColor ink = QColor::fromRgb(background);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QColor pixel = QColor::fromRgb(it.key());
        if (ReadableColor::contrast(pixel, QColor::fromRgb(background)) >
            ReadableColor::contrast(ink, QColor::fromRgb(background)))
            ink = pixel;
    }
    return {QColor::fromRgb(background), ink};
}

QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35), base(0x2A, 0x2A, 0x2A), text(0xEE, 0xEE, 0xEE);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    return dark;
}

} // namespace

class MenuContrastTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTextReads_data();
    void everyTextReads();
};

void MenuContrastTest::everyTextReads_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << darkPalette();
}

void MenuContrastTest::everyTextReads()
{
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(palette);
    MenuFixture f;
    // Every colour the rows have: the orange headline and peak, secondary
    // captions and labels, a budget spent (red) and one nearly spent (orange),
    // the models' column.
    f.home.config().setDailyBudget(43);
    f.home.config().setMonthlyBudget(350);
    f.loadDays({{f.key(0), day(12'000, 41.2, 1200, {{QStringLiteral("web-app"), {1000, 0.5}}},
                               {{QStringLiteral("anthropic/claude-sonnet-4"), 40, 9000},
                                {QStringLiteral("gpt-4o"), 1.2, 3000}})},
                {f.key(1), day(9000, 20, 3)},
                {f.key(3), day(4000, 0, 2)}});
    QMenu *menu = f.menu.menu();
    menu->popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QImage shown = menu->grab().toImage();
    // Kept beside the test (ctest runs it in the build folder) for a look.
    const QDir artifacts(QDir::current().absoluteFilePath(u"menu-artifacts"_qs));
    QVERIFY(artifacts.mkpath(u"."_qs));
    shown.save(
        artifacts.absoluteFilePath(u"menu-"_qs + QString::fromLatin1(QTest::currentDataTag()) + u".png"_qs));

    const QList<TextBox> boxes = informationText(menu);
    QStringList texts;
    for (const TextBox &box : boxes)
        texts << box.text;
    // The rows the fixture should show, so that none is left unmeasured.
    for (const QString &expected :
         {u"Tokens burned · 1 Week: "_qs, u"click to cycle · day/week/month/year"_qs, u"Budget today "_qs,
          u"Budget this month "_qs, u"Top models"_qs, u"claude-sonnet-4"_qs, u"12.0k"_qs})
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                             [&expected](const QString &text) { return text.contains(expected); }),
                 qPrintable(expected + u" is not among "_qs + texts.join(u" | "_qs)));
    for (const TextBox &box : boxes) {
        const auto [background, ink] = backgroundAndInk(shown, box.place);
        const double contrast = ReadableColor::contrast(ink, background);
        QVERIFY2(contrast >= 4.5,
                 qPrintable(u"\""_qs + box.text + u"\": "_qs + ink.name() + u" on "_qs + background.name() +
                            u", "_qs + QString::number(contrast, 'f', 2)));
    }
    menu->hide();
    QApplication::setPalette(before);
}

QTEST_MAIN(MenuContrastTest)
#include "tst_menucontrast.moc"
