// The "转换进度" cell: a bar drawn through the style, so a skin's style sheet colours it, with the
// percentage shown clamped to 0..100.
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QtTest>

#include "BatchController.h"
#include "ConversionListModel.h"
#include "ConvertEngine.h"
#include "ProgressBarDelegate.h"

using namespace talvoro;

class ProgressBarDelegateTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a percentage and the share of the bar's width expected to be filled; 130 and
    // -5 check that the bar is clamped to full and to empty.
    void barFollowsTheStyleSheetAndIsClamped_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("filledShare");
        QTest::newRow("half") << 50 << 0.5;
        QTest::newRow("past the end") << 130 << 1.0;
        QTest::newRow("below zero") << -5 << 0.0;
    }

    void barFollowsTheStyleSheetAndIsClamped() {
        QFETCH(int, percent);
        QFETCH(double, filledShare);

        TConvertEngine engine;
        ConversionSettings settings;
        BatchController controller(engine, settings);
        ListRow row;
        row.sourcePath = "/videos/a.avi";
        row.progressPercent = percent;
        // AppendFile gives the model row 0, carrying the percentage under test.
        QVERIFY(controller.AppendFile(TInputOptions{}, TOutputOptions{}, row));

        QWidget window;
        // A blue groove and a red chunk let the filled and empty parts be told apart by colour;
        // they show only if the delegate draws through the widget's style.
        window.setStyleSheet(QStringLiteral(
            "QProgressBar { background: rgb(0, 0, 255); border: none; color: white; }"
            "QProgressBar::chunk { background: rgb(255, 0, 0); }"));
        auto* view = new QTableView(&window);
        ConversionListModel model(controller);
        view->setModel(&model);
        const int column = static_cast<int>(ListColumn::Progress);
        // The delegate gets the view, the progress column and the role that holds the raw
        // percentage.
        view->setItemDelegate(
            new ProgressBarDelegate(*view, column, ConversionListModel::kProgressPercentRole));
        view->horizontalHeader()->resizeSection(column, 150);
        view->resize(800, 200);
        window.resize(800, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The displayed text is the unclamped number, such as "130"; only the drawn bar is
        // clamped.
        QCOMPARE(model.index(0, column).data().toString(), QString::number(percent));
        const QRect cell = view->visualRect(model.index(0, column));
        const QImage picture = view->viewport()->grab(cell).toImage();
        // Away from the centred text: a quarter from each end, on the middle line.
        const int y = picture.height() / 2;
        // The samples sit at one eighth and seven eighths of the width; for a 150-pixel cell that
        // is x = 18 and x = 131.
        const QColor nearStart = picture.pixelColor(picture.width() / 8, y);
        const QColor nearEnd = picture.pixelColor(picture.width() * 7 / 8, y);
        const auto isRed = [](const QColor& colour) {
            return colour.red() > 200 && colour.blue() < 60;
        };
        // A sample is red only when the filled share passes its position: 0.5 fills the one-eighth
        // point but not the seven-eighths one, 1.0 fills both and 0.0 neither.
        QCOMPARE(isRed(nearStart), filledShare > 0.125);
        QCOMPARE(isRed(nearEnd), filledShare > 0.875);
        // Where the end is unfilled it must show the blue groove; on failure the colour's name is
        // printed.
        if (filledShare < 0.875) {
            QVERIFY2(nearEnd.blue() > 200, qPrintable(nearEnd.name()));
        }
    }
};

QTEST_MAIN(ProgressBarDelegateTest)
#include "ProgressBarDelegateTest.moc"
