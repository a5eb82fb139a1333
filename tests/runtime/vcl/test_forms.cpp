// Application object, error report, cursor and the dialog seams.
#include "runtime/vcl/Forms.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace {

class ResponderScope
{
public:
    explicit ResponderScope(MessageBoxResponder r) { setMessageBoxResponder(std::move(r)); }
    ~ResponderScope() { setMessageBoxResponder({}); }
};

} // namespace

TEST(MessageBoxSeam, ResponderSeesTextCaptionFlagsAndOwner)
{
    TApplication app;
    QWidget owner;
    app.SetHandle(&owner);
    std::vector<MessageBoxRequest> seen;
    ResponderScope scope([&](const MessageBoxRequest &r) {
        seen.push_back(r);
        return IDNO;
    });
    EXPECT_EQ(app.MessageBox(QStringLiteral("确定删除吗？"), QStringLiteral("确认"), 0x124), IDNO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QStringLiteral("确定删除吗？"));
    EXPECT_EQ(seen[0].caption, QStringLiteral("确认"));
    EXPECT_EQ(seen[0].flags, 0x124);
    EXPECT_EQ(seen[0].owner, &owner);
}

// The real box: icon, buttons and default button follow the flags; answers are IDs.
TEST(MessageBoxReal, FlagsMapToIconButtonsAndAnswers)
{
    struct Case
    {
        int flags;
        QMessageBox::Icon icon;
        QList<QMessageBox::StandardButton> buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton press;
        int answer;
    };
    const Case cases[] = {
        {0x30, QMessageBox::Warning, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {0x40, QMessageBox::Information, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {0x10, QMessageBox::Critical, {QMessageBox::Ok}, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {0x21, QMessageBox::Question, {QMessageBox::Ok, QMessageBox::Cancel}, QMessageBox::Ok,
         QMessageBox::Cancel, IDCANCEL},
        {0x24, QMessageBox::Question, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes,
         QMessageBox::Yes, IDYES},
        {0x124, QMessageBox::Question, {QMessageBox::Yes, QMessageBox::No}, QMessageBox::No,
         QMessageBox::No, IDNO},
    };
    TApplication app;
    QWidget owner;
    app.SetHandle(&owner);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        bool inspected = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            inspected = true;
            EXPECT_EQ(box->parentWidget(), &owner);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->text(), QStringLiteral("正文"));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("标题"));
            QList<QMessageBox::StandardButton> buttons;
            for (QAbstractButton *b : box->buttons())
                buttons << box->standardButton(b);
            std::sort(buttons.begin(), buttons.end());
            QList<QMessageBox::StandardButton> expected = c.buttons;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(buttons, expected);
            EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton);
            box->button(c.press)->click();
        });
        EXPECT_EQ(app.MessageBox(QStringLiteral("正文"), QStringLiteral("标题"), c.flags), c.answer);
        EXPECT_TRUE(inspected);
    }
}

TEST(ShowException, ErrorBoxWithApplicationCaption)
{
    TApplication app;
    std::vector<MessageBoxRequest> seen;
    ResponderScope scope([&](const MessageBoxRequest &r) {
        seen.push_back(r);
        return IDOK;
    });
    QGuiApplication::setApplicationDisplayName(QStringLiteral("景区票务"));
    app.ShowException(std::runtime_error("连接已断开"));
    QGuiApplication::setApplicationDisplayName(QString());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QStringLiteral("连接已断开"));
    EXPECT_EQ(seen[0].caption, QStringLiteral("景区票务"));
    EXPECT_EQ(seen[0].flags & 0xF0, MB::ICONERROR);
    EXPECT_EQ(seen[0].flags & 0x0F, MB::OK);
}

// A report raised while a report box is open (e.g. by a timer in the box's nested loop) is
// dropped and counted; after the box closes, reports show again.
TEST(ShowException, NoStackingWhileAReportIsOpen)
{
    TApplication app;
    int boxes = 0;
    int nestedBoxes = 0;
    ResponderScope scope([&](const MessageBoxRequest &r) {
        ++boxes;
        if (r.text == QStringLiteral("first")) {
            const int before = boxes;
            app.ShowException(QStringLiteral("first"));
            app.ShowException(QStringLiteral("another failure"));
            nestedBoxes = boxes - before;
        }
        return IDOK;
    });
    app.ShowException(QStringLiteral("first"));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(nestedBoxes, 0);
    EXPECT_EQ(app.RepeatedReports(), 2);

    app.ShowException(QStringLiteral("later"));
    EXPECT_EQ(boxes, 2);
}

TEST(ShowException, TimerInsideTheRealBoxDoesNotStack)
{
    TApplication app;
    QTimer ticker;
    ticker.setInterval(5);
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        app.ShowException(QStringLiteral("tick failure"));
    });
    QTimer::singleShot(60, [&] {
        int boxes = 0;
        QMessageBox *open = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) {
                ++boxes;
                open = b;
            }
        EXPECT_EQ(boxes, 1);
        ticker.stop();
        if (open)
            open->button(QMessageBox::Ok)->click();
    });
    ticker.start();
    app.ShowException(QStringLiteral("first"));
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(app.RepeatedReports(), ticks);
}

TEST(TApplicationTest, TerminateOnlyRequests)
{
    TApplication app;
    QSignalSpy spy(&app, &TApplication::terminateRequested);
    EXPECT_FALSE(app.Terminated());
    app.Terminate();
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(spy.count(), 1);
}

TEST(TApplicationTest, ProcessMessagesRunsPostedWork)
{
    TApplication app;
    bool ran = false;
    QMetaObject::invokeMethod(&app, [&] { ran = true; }, Qt::QueuedConnection);
    app.ProcessMessages();
    EXPECT_TRUE(ran);
}

TEST(TScreenTest, CursorOverrideIsBalanced)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TScreen screen;
        screen.SetCursor(crHourGlass);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        screen.SetCursor(crHandPoint);   // changes, does not stack
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        screen.SetCursor(crDefault);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        screen.SetCursor(crDefault);     // no extra restore
        EXPECT_EQ(screen.Cursor(), crDefault);
        screen.SetCursor(crHourGlass);
    }
    // destroyed while overridden: restored
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(SaveDialogSeam, ResponderPicksTheName)
{
    SaveDialogRequest seen;
    setSaveDialogResponder([&](const SaveDialogRequest &r) {
        seen = r;
        return QStringLiteral("/tmp/out.xls");
    });
    SaveDialogRequest req;
    req.filter = QStringLiteral("*.xls");
    req.defaultExtension = QStringLiteral(".xls");
    req.fileName = QStringLiteral("操作记录");
    EXPECT_EQ(runSaveDialog(req), QStringLiteral("/tmp/out.xls"));
    EXPECT_EQ(seen.filter, req.filter);
    EXPECT_EQ(seen.defaultExtension, req.defaultExtension);
    EXPECT_EQ(seen.fileName, req.fileName);
    setSaveDialogResponder({});
}

TEST(SaveDialogReal, CancelGivesEmptyAndSuffixIsSet)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    SaveDialogRequest req;
    req.filter = QStringLiteral("*.xls");
    req.defaultExtension = QStringLiteral(".xls");
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspected = true;
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("xls"));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        dialog->reject();
    });
    EXPECT_TRUE(runSaveDialog(req).isEmpty());
    EXPECT_TRUE(inspected);
}

TEST(SaveDialogReal, ExistingFileIsTakenWithoutAQuestionUnlessAsked)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("old.xls"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    for (const bool prompt : {false, true}) {
        SCOPED_TRACE(prompt ? "overwritePrompt" : "default options");
        SaveDialogRequest req;
        req.filter = QStringLiteral("*.xls");
        req.defaultExtension = QStringLiteral(".xls");
        req.fileName = existing;
        req.overwritePrompt = prompt;
        QString question;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // A question of the dialog's own comes up inside accept(): note it, answer Yes.
            QTimer::singleShot(0, [&] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    question = box->text();
                    box->button(QMessageBox::Yes)->click();
                }
            });
            static_cast<QDialog *>(dialog)->accept();   // the dialog's own accept, as its Save button
        });
        EXPECT_EQ(runSaveDialog(req), existing);
        EXPECT_EQ(question.isEmpty(), !prompt) << question.toStdString();
    }
}

// Several filters: a name typed without an extension takes the one of the filter chosen (by
// keyboard, in the filter box), and the answer names that filter; the options asked apply.
TEST(SaveDialogReal, ChosenFilterGivesTheExtensionOfATypedName)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SaveDialogRequest req;
    req.filter = QStringLiteral("Excel 97-2003 工作簿 (*.xls);;Excel 工作簿 (*.xlsx);;CSV UTF-8 (*.csv)");
    req.defaultExtension = QStringLiteral(".xls");
    req.options = QFileDialog::DontConfirmOverwrite;
    req.fileName = dir.filePath(QStringLiteral("old.xls"));
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspected = true;
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->nameFilters().size(), 3);
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(types->currentText(), QStringLiteral("Excel 97-2003 工作簿 (*.xls)"));
        // Chinese labels; Alt+T reaches the type from the keyboard.
        auto *typeLabel = dialog->findChild<QLabel *>(QStringLiteral("fileTypeLabel"));
        ASSERT_NE(typeLabel, nullptr);
        EXPECT_EQ(typeLabel->text(), QStringLiteral("保存类型(&T)："));
        EXPECT_EQ(typeLabel->buddy(), types);
        EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QStringLiteral("文件名(&N)："));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("保存(&S)"));
        QTest::keyClick(types, Qt::Key_Down);
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(types->currentText(), QStringLiteral("CSV UTF-8 (*.csv)"));
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("csv"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->clear();
        QTest::keyClicks(name, QStringLiteral("records"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    const SaveDialogAnswer answer = askSaveFileName(req);
    EXPECT_TRUE(inspected);
    EXPECT_EQ(answer.fileName, dir.filePath(QStringLiteral("records.csv")));
    EXPECT_EQ(answer.selectedFilter, QStringLiteral("CSV UTF-8 (*.csv)"));
}
