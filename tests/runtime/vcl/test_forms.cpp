// Application object, error report, cursor and the dialog seams; the check combo box and the
// picture button.
#include "runtime/vcl/CheckComboBox.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QComboBox>
#include <QAbstractItemView>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTreeView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <QTimer>

#include <ostream>
#include <stdexcept>
#include <vector>

// GoogleTest finds this overload by argument-dependent lookup, so it stays in the global namespace
// beside QString. With it a failed comparison prints the text itself; without it the string would
// be printed as a sequence of characters.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Ties the message box responder to a block. The lambdas given to it hold references to the test's
// locals, so a scope is declared after them and goes first, also when an ASSERT returns early. The
// destructor installs an empty responder, not the one that was there before, so two scopes must
// not be nested.
class ResponderScope
{
public:
    explicit ResponderScope(MessageBoxResponder r) { setMessageBoxResponder(std::move(r)); }
    ~ResponderScope() { setMessageBoxResponder({}); }
};

} // namespace

// The arguments of MessageBox and the handle of the application reach the responder as one
// request, and what the responder returns comes back as the answer of the call.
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
    // An ASSERT, because the lines below index seen[0], which would be undefined on an empty
    // vector.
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
    // The last hex digit picks the buttons (0 OK, 1 OK and Cancel, 4 Yes and No), the one before
    // it the icon. Adding 0x100 moves the default to the second button: 0x24 has Yes as its
    // default, 0x124 has No.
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
        // MessageBox blocks in the event loop of the modal box, so the checks are queued before
        // the call and run from inside that loop.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Inside the lambda a failed ASSERT leaves only the lambda, not the test.
            ASSERT_NE(box, nullptr);
            inspected = true;
            EXPECT_EQ(box->parentWidget(), &owner);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->text(), QStringLiteral("正文"));
            EXPECT_EQ(box->windowTitle(), QStringLiteral("标题"));
            QList<QMessageBox::StandardButton> buttons;
            for (QAbstractButton *b : box->buttons())
                buttons << box->standardButton(b);
            // Which buttons the box has is checked here, not their order, so both lists are sorted
            // before they are compared.
            std::sort(buttons.begin(), buttons.end());
            QList<QMessageBox::StandardButton> expected = c.buttons;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(buttons, expected);
            EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton);
            // The click comes last: it closes the box, which lets the blocked MessageBox call
            // below return with the ID of the pressed button.
            box->button(c.press)->click();
        });
        EXPECT_EQ(app.MessageBox(QStringLiteral("正文"), QStringLiteral("标题"), c.flags), c.answer);
        // Shows that the lambda found the box, since its checks count for nothing if it did not
        // run.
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
    // The exception carries its message as bytes, and the report must show the same Chinese text
    // as the QString literal below.
    app.ShowException(std::runtime_error("连接已断开"));
    // The display name belongs to the whole process. It is put back before the first ASSERT, so a
    // failure cannot leave it set for later tests.
    QGuiApplication::setApplicationDisplayName(QString());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, QStringLiteral("连接已断开"));
    EXPECT_EQ(seen[0].caption, QStringLiteral("景区票务"));
    // The icon digit and the button digit are masked out and compared apart, so a default button
    // bit such as 0x100 would not fail the test.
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
    // The responder plays the open report box: as long as it has not returned, the outer
    // ShowException is still running, and the calls made in here are nested reports.
    ResponderScope scope([&](const MessageBoxRequest &r) {
        ++boxes;
        // Only the first report nests others. The one shown later, after the box has closed, must
        // pass through here plainly.
        if (r.text == QStringLiteral("first")) {
            // Taken after the increment, so it is 1 here. Had the two nested calls shown boxes,
            // the difference would be 2 instead of 0.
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
    // Both nested reports count, the one with the same text and the one with another text, so it
    // is the open box that holds them back and not a repeated message.
    EXPECT_EQ(app.RepeatedReports(), 2);

    app.ShowException(QStringLiteral("later"));
    EXPECT_EQ(boxes, 2);
}

TEST(ShowException, TimerInsideTheRealBoxDoesNotStack)
{
    // The same rule with a real box and no responder. ShowException blocks in the box's event
    // loop, the ticker raises a report there every few milliseconds, and the one-shot timer looks
    // at the screen after 60 ms and ends it.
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
        // Hidden message boxes are passed over, so the count is that of the boxes a user would see
        // at this moment.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) {
                ++boxes;
                open = b;
            }
        EXPECT_EQ(boxes, 1);
        // Stopped before the click: a tick arriving after the box has closed would be a new first
        // report and open another blocking box.
        ticker.stop();
        if (open)
            open->button(QMessageBox::Ok)->click();
    });
    ticker.start();
    app.ShowException(QStringLiteral("first"));
    // At 5 ms in a 60 ms window about a dozen ticks are possible, but timers run late on a busy
    // machine, so just more than one is asked.
    EXPECT_GT(ticks, 1);
    // Equal numbers mean that each tick was dropped and counted, and that none was lost or shown.
    EXPECT_EQ(app.RepeatedReports(), ticks);
}

TEST(TApplicationTest, TerminateOnlyRequests)
{
    TApplication app;
    QSignalSpy spy(&app, &TApplication::terminateRequested);
    EXPECT_FALSE(app.Terminated());
    // The call returns and the test goes on: the request sets the flag and emits one signal, and
    // leaving is up to whoever listens.
    app.Terminate();
    EXPECT_TRUE(app.Terminated());
    EXPECT_EQ(spy.count(), 1);
}

TEST(TApplicationTest, ProcessMessagesRunsPostedWork)
{
    TApplication app;
    bool ran = false;
    // The queued connection puts the lambda in the event queue of this thread. A direct call would
    // set the flag at once and prove nothing about ProcessMessages.
    QMetaObject::invokeMethod(&app, [&] { ran = true; }, Qt::QueuedConnection);
    app.ProcessMessages();
    EXPECT_TRUE(ran);
}

TEST(TScreenTest, CursorOverrideIsBalanced)
{
    // Qt keeps one stack of override cursors for the whole application, so an entry left by
    // another test would spoil the null checks below.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TScreen screen;
        screen.SetCursor(crHourGlass);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        screen.SetCursor(crHandPoint);   // changes, does not stack
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        // One crDefault has to clear everything. If the hand had been pushed on top of the
        // hourglass, this would uncover the wait cursor, and the next check would not find null.
        screen.SetCursor(crDefault);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        screen.SetCursor(crDefault);     // no extra restore
        EXPECT_EQ(screen.Cursor(), crDefault);
        // Left set on purpose at the end of the block, so that the destructor of screen has an
        // override to take off.
        screen.SetCursor(crHourGlass);
    }
    // destroyed while overridden: restored
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(SaveDialogSeam, ResponderPicksTheName)
{
    SaveDialogRequest seen;
    // The lambda writes to the local seen, so the responder must be gone before the test returns.
    // Only EXPECTs stand between here and the reset at the end, and they do not leave the
    // function.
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
    // A native dialog is no tree of Qt widgets. With this attribute Qt draws its own, which
    // activeModalWidget can find and the test can drive. The setting is for the whole application
    // and stays on after the test.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    SaveDialogRequest req;
    req.filter = QStringLiteral("*.xls");
    req.defaultExtension = QStringLiteral(".xls");
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspected = true;
        // The request has the extension with its dot, \".xls\", while the dialog holds the suffix
        // without it.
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

    // Both passes pick the same existing file. By default it is taken silently; with
    // overwritePrompt the dialog must ask first, and the answer Yes still gives the same path.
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
                // With a question open, the message box is the active modal widget and not the
                // file dialog. Without one the cast gives null, and question stays empty.
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    question = box->text();
                    box->button(QMessageBox::Yes)->click();
                }
            });
            // QFileDialog declares accept() protected, whereas it is public in QDialog. The call
            // is virtual, so the cast changes only the access and the file dialog's own version
            // still runs.
            static_cast<QDialog *>(dialog)->accept();   // the dialog's own accept, as its Save button
        });
        EXPECT_EQ(runSaveDialog(req), existing);
        // The text of the question is empty exactly when no prompt was asked for, which covers
        // both passes with one line.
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
    // The full path also sets the folder, which is why the bare name typed later ends up in dir.
    req.fileName = dir.filePath(QStringLiteral("old.xls"));
    bool inspected = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspected = true;
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog->nameFilters().size(), 3);
        // Here and below, the names given to findChild are those Qt itself gives to the parts of
        // its file dialog, so they depend on Qt's own layout of it.
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(types->currentText(), QStringLiteral("Excel 97-2003 工作簿 (*.xls)"));
        // Chinese labels; Alt+T reaches the type from the keyboard.
        auto *typeLabel = dialog->findChild<QLabel *>(QStringLiteral("fileTypeLabel"));
        ASSERT_NE(typeLabel, nullptr);
        EXPECT_EQ(typeLabel->text(), QStringLiteral("保存类型(&T)："));
        // The buddy is what makes the mnemonic work: Alt+T on the label hands the focus to the
        // combo box.
        EXPECT_EQ(typeLabel->buddy(), types);
        EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QStringLiteral("文件名(&N)："));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("保存(&S)"));
        // Each Down moves one filter on, from .xls over .xlsx to .csv, and the dialog's default
        // suffix has to follow the choice.
        QTest::keyClick(types, Qt::Key_Down);
        QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(types->currentText(), QStringLiteral("CSV UTF-8 (*.csv)"));
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("csv"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // The proposed old.xls is removed first, so that the typed name has no extension and the
        // suffix of the filter is added to it: \"records\" becomes records.csv.
        name->clear();
        QTest::keyClicks(name, QStringLiteral("records"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    const SaveDialogAnswer answer = askSaveFileName(req);
    EXPECT_TRUE(inspected);
    EXPECT_EQ(answer.fileName, dir.filePath(QStringLiteral("records.csv")));
    EXPECT_EQ(answer.selectedFilter, QStringLiteral("CSV UTF-8 (*.csv)"));
}

// The dialog opens in the folder and on the type asked, with the name proposed, and its list
// reads in Chinese whatever the system's locale: kinds, dates, column titles.
TEST(SaveDialogReal, OpensWhereAskedAndListsInChinese)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("月报")));
    // A single-digit hour and minute show the format: the hour stays as it is and the minute is
    // padded, giving 9:05.
    const QDateTime stamp(QDate(2026, 12, 15), QTime(9, 5));
    QFile old(dir.filePath(QStringLiteral("old.xlsx")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("x");
    // The byte is written out before the time is set. If it were still in the buffer, close()
    // would write it afterwards and move the modification time to now.
    old.flush();
    ASSERT_TRUE(old.setFileTime(stamp, QFileDevice::FileModificationTime));
    old.close();

    SaveDialogRequest req;
    req.filter = QStringLiteral("Excel 97-2003 工作簿 (*.xls);;Excel 工作簿 (*.xlsx);;CSV UTF-8 (*.csv)");
    // The second of the three filters, so a dialog that ignored the request and kept its first
    // filter would be noticed.
    req.selectedFilter = QStringLiteral("Excel 工作簿 (*.xlsx)");
    req.defaultExtension = QStringLiteral(".xlsx");
    req.directory = dir.path();
    req.fileName = dir.filePath(QStringLiteral("操作记录_20261201-20261215.xlsx"));
    QStringList seen;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->currentText(), req.selectedFilter);
        EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(),
                  QStringLiteral("操作记录_20261201-20261215.xlsx"));
        auto *details = dialog->findChild<QAbstractItemView *>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        QAbstractItemModel *list = details->model();   // what the list shows
        for (int column = 0; column < 4; ++column)
            seen << list->headerData(column, Qt::Horizontal).toString();
        // The rows come from a thread of the model: wait for both.
        const auto row = [&](const QString &name) {
            // Looked up afresh on each call, because rows arrive and move while the test waits,
            // and an index kept from an earlier call might no longer be valid.
            const QModelIndex root = details->rootIndex();
            for (int r = 0; r < list->rowCount(root); ++r)
                if (list->index(r, 0, root).data().toString() == name)
                    return list->index(r, 0, root);
            // An invalid index stands for a name not listed yet. Its siblings are invalid too and
            // their data is empty, so a missing row makes the comparison at the end fail without a
            // crash.
            return QModelIndex();
        };
        (void)QTest::qWaitFor([&] {   // the checks below tell what is missing
            return row(QStringLiteral("月报")).isValid() && row(QStringLiteral("old.xlsx")).isValid()
                   && !row(QStringLiteral("月报")).siblingAtColumn(2).data().toString().isEmpty();
        });
        // The order here is the order in the expected list: four column titles, the kind of the
        // folder, then the kind and the date of the file, seven texts in all.
        for (const QString &name : {QStringLiteral("月报"), QStringLiteral("old.xlsx")}) {
            const QModelIndex at = row(name);
            seen << at.siblingAtColumn(2).data().toString();
            // Only the file has a fixed date. The folder carries the time at which the test made
            // it, which no expected text could match.
            if (name == QStringLiteral("old.xlsx"))
                seen << at.siblingAtColumn(3).data().toString();
        }
        dialog->reject();
    });
    // The dialog is rejected, so the answer says nothing of use; what counts is what the lambda
    // put into seen.
    askSaveFileName(req);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"),
                                 QStringLiteral("修改日期"), QStringLiteral("文件夹"), QStringLiteral("XLSX 文件"),
                                 QStringLiteral("2026/12/15 9:05")}));
}

// The dialog shows a whole date in 修改日期 and its side bar's names, within the screen: the
// real one on this screen, and sized for a small one and a large one.
TEST(SaveDialogReal, ShowsAWholeDateAndTheSideBarWithinTheScreen)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("操作记录_20261201-20261231.xls")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush();
    // Two digits in month, day and hour make this a date of full length, 16 characters, so a
    // column that fits it also fits shorter ones of the same format in much the same font.
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 28), QTime(23, 58)), QFileDevice::FileModificationTime));
    file.close();

    // Fitted: the date column, the side bar and the whole dialog.
    const auto check = [](QFileDialog *dialog, const QRect &available, const QString &date) {
        auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
        ASSERT_TRUE(details && sidebar && splitter);
        // Measured in the font of the view itself, so that the needed width follows the font and
        // scaling of the machine.
        const QFontMetrics cells(details->font());
        // Column 3 is the date. The 8 pixels on top of the text leave room around it in the cell,
        // without which the view would cut the text short with an ellipsis.
        EXPECT_GE(details->header()->sectionSize(3), cells.horizontalAdvance(date) + 8) << date.toStdString();
        // The side bar needs its full width only up to a quarter of the screen. With names 260
        // pixels wide, a screen of 1920 allows 480, so 260 are required, while a screen of 800
        // allows just 200.
        EXPECT_GE(splitter->sizes().value(0), std::min(sidebar->sizeHintForColumn(0), available.width() / 4));
        EXPECT_LE(dialog->width(), available.width());
        EXPECT_LE(dialog->height(), available.height());
    };
    // These rectangles stand in for screens, so small and large ones are tried whatever the
    // machine has. The date text is passed in ready, so there is no need to wait for rows.
    for (const QRect &available : {QRect(0, 0, 1024, 560), QRect(0, 0, 1920, 1040), QRect(0, 0, 800, 560)}) {
        SCOPED_TRACE(available.width());
        QFileDialog dialog;
        dialog.setDirectory(dir.path());
        fitFileDialog(&dialog, available);
        dialog.show();   // the splitter lays out its parts when shown
        check(&dialog, available, QStringLiteral("2026/12/28 23:58"));
    }

    // The real one, after a dialog whose columns were narrowed: Qt's dialog keeps its columns
    // in the user's settings (here the test's own) and restores them.
    static QTemporaryDir settings;
    // The path holds for the rest of the process, which is why its folder is static: it has to
    // outlive this test, as later dialogs also read and write there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    {
        // The block ends the life of this dialog, and its destructor writes the columns and the
        // splitter to the settings. That must happen before the real dialog opens and restores
        // them.
        QFileDialog narrowed;
        narrowed.setOption(QFileDialog::DontUseNativeDialog);
        // 40 pixels cannot hold a date, and the 30 on the next line cannot hold the side bar's
        // names, so the real dialog passes only if it widens both after Qt has restored them.
        narrowed.findChild<QTreeView *>(QStringLiteral("treeView"))->header()->resizeSection(3, 40);
        narrowed.findChild<QSplitter *>(QStringLiteral("splitter"))->setSizes({30, 400});
    }
    SaveDialogRequest req;
    req.filter = QStringLiteral("Excel 97-2003 工作簿 (*.xls)");
    req.directory = dir.path();
    QString shownDate;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        (void)QTest::qWaitFor([&] { return details->model()->rowCount(details->rootIndex()) > 0; });
        // The folder holds a single file, so row 0 is that file.
        shownDate = details->model()->index(0, 3, details->rootIndex()).data().toString();
        const QRect screen = dialog->screen()->availableGeometry();
        check(dialog, screen, shownDate);
        // The frame geometry includes the title bar and borders, which the width and height
        // compared in check leave out, and it also tells where the dialog stands.
        EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << "the dialog runs off the screen";
        // With SUITE_WALKTHROUGH_SHOTS=DIR the screen with the dialog is saved there.
        if (const QString folder = qEnvironmentVariable("SUITE_WALKTHROUGH_SHOTS"); !folder.isEmpty()) {
            (void)QTest::qWaitForWindowExposed(dialog);
            QTest::qWait(200);   // painted
            QDir().mkpath(folder);
            // Window 0 means the whole screen. Its size goes into the file name, so runs on
            // screens of different sizes do not overwrite each other's picture.
            dialog->screen()->grabWindow(0).save(
                QDir(folder).filePath(QStringLiteral("save-dialog-%1x%2.png").arg(screen.width()).arg(screen.height())));
        }
        dialog->reject();
    });
    askSaveFileName(req);
    // Also fails when the lambda gave up early, since shownDate is then still empty.
    EXPECT_EQ(shownDate, QStringLiteral("2026/12/28 23:58"));
}

// A box with a line under its text and a button of its own, which answers IDEXTRA.
TEST(MessageBoxReal, DetailAndExtraButton)
{
    TApplication app;
    // One pass clicks the extra button and expects IDEXTRA; the other clicks OK in the same box
    // and expects IDOK, so the extra button does not disturb the usual answer.
    for (const bool extra : {true, false}) {
        SCOPED_TRACE(extra);
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QStringLiteral("文件导出成功！"));
            EXPECT_EQ(box->informativeText(), QStringLiteral("/tmp/a.xls"));
            // The extra button is not one of Qt's standard buttons, so it cannot be fetched by an
            // ID and is searched for by its text.
            QAbstractButton *open = nullptr;
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QStringLiteral("打开所在文件夹"))
                    open = b;
            ASSERT_NE(open, nullptr);
            (extra ? open : box->button(QMessageBox::Ok))->click();
        });
        MessageBoxRequest request;
        request.text = QStringLiteral("文件导出成功！");
        request.caption = QStringLiteral("提示");
        request.flags = MB::OK | MB::ICONINFORMATION;
        request.note = QStringLiteral("/tmp/a.xls");
        request.extraButton = QStringLiteral("打开所在文件夹");
        EXPECT_EQ(app.MessageBox(request), extra ? IDEXTRA : IDOK);
    }
}

// The click that opens the list ends with a release over whatever item came to lie under the
// pointer: that release ticks nothing. A press and release on one item ticks it; Space ticks
// the current item; Ctrl+A ticks every item and Ctrl+Shift+A none, in the list and on the box.
TEST(CheckComboBox, OpeningClickTicksNothingKeysTickAll)
{
    TbsSkinCheckComboBox box;
    for (const char *item : {"0001", "0002", "0003"})
        box.AddItem(QString::fromLatin1(item));
    box.resize(160, 23);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Pressed on the box but released further down on the list, the way a real opening click is
    // split between the two widgets.
    QTest::mousePress(&box, Qt::LeftButton, {}, box.rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.view()->isVisible(); }));
    // The viewport is the widget that gets the mouse events of an item view, and visualRect gives
    // positions in its coordinates.
    QWidget *list = box.view()->viewport();
    const QPoint second = box.view()->visualRect(box.model()->index(1, 0)).center();
    QTest::mouseRelease(list, Qt::LeftButton, {}, second);
    EXPECT_EQ(box.CheckedCount(), 0) << "the opening click ticked " << box.CheckedText().toStdString();
    EXPECT_TRUE(box.view()->isVisible());

    QTest::mousePress(list, Qt::LeftButton, {}, second);
    QTest::mouseRelease(list, Qt::LeftButton, {}, second);
    EXPECT_EQ(box.CheckedText(), QStringLiteral("0002"));
    EXPECT_TRUE(box.view()->isVisible()) << "the list closed after a tick";

    // Space works on the current item, so the third is made current here. The tick on 0002 must
    // survive, and the text joins both in the order of the list.
    box.view()->setCurrentIndex(box.model()->index(2, 0));
    QTest::keyClick(box.view(), Qt::Key_Space);
    EXPECT_EQ(box.CheckedText(), QStringLiteral("0002,0003"));
    QTest::keyClick(box.view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(box.CheckedCount(), 3);
    QTest::keyClick(box.view(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(box.CheckedCount(), 0);
    // With the list closed the key goes to the box itself. Nothing is ticked at this point, so all
    // three names in the text come from this one key press.
    box.hidePopup();
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(box.CheckedText(), QStringLiteral("0001,0002,0003"));
}

// A picture button reached with Tab shows a mark and clicks on Space and Enter; without the
// focus it looks as before.
TEST(ImageButton, FocusMarkAndKeys)
{
    QWidget window;
    window.resize(200, 100);
    // Created before the button, and Qt's tab order follows the order of creation, so one Tab
    // leads from here to the button. The window owns both.
    auto *before = new QLineEdit(&window);
    auto *button = new TImage(&window);
    button->SetBounds(50, 40, 80, 28);
    QPixmap picture(80, 28);
    picture.fill(QColor(0x20, 0x60, 0xB0));
    button->SetPicture(picture);
    button->setFocusPolicy(Qt::TabFocus);
    int clicks = 0;
    button->OnClick = [&](QObject *) { ++clicks; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Takes the focus away from the button before the resting picture is grabbed, since that
    // picture must be free of the mark.
    before->setFocus();
    const QImage resting = button->grab().toImage();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }));
    EXPECT_NE(button->grab().toImage(), resting) << "no focus mark";
    // Return is the key on the main keyboard and Enter the one on the keypad. Each of the three
    // keys has to click exactly once, hence 3 below.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(button, key);
    EXPECT_EQ(clicks, 3);
    before->setFocus();
    // Compared pixel for pixel with the picture taken before, so no trace of the mark may remain.
    EXPECT_EQ(button->grab().toImage(), resting);
}
