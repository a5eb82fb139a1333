/*
 * Shows message boxes, error reports, override cursors, a save dialog and folders for code written
 * against an older forms API, on top of Qt widgets. Message boxes, the save dialog and folder
 * opening each first ask a process-wide replaceable function and turn to Qt only when none is set,
 * so a test or host can answer without a window. Error reports go through the same message box
 * path, guarded so that only one is open per application object. For the save dialog, a proxy
 * model supplies Chinese list texts and a fitting step measures them, so the proxy has to be in
 * place before the dialog is sized.
 */
#include "runtime/vcl/Forms.h"

#include <QLoggingCategory>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QUrl>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcErrorReport, "suite.error")


MessageBoxResponder &messageBoxResponder()
{
    // Built on first use, so a setter may run before this source's other statics exist. One
    // instance serves the whole process, with no locking around its replacement.
    static MessageBoxResponder responder;
    return responder;
}

SaveDialogResponder &saveDialogResponder()
{
    static SaveDialogResponder responder;
    return responder;
}

FolderOpener &folderOpener()
{
    static FolderOpener opener;
    return opener;
}

QMessageBox::Icon iconFor(int flags)
{
    // The icon is a value in the second group of four bits, so the whole group is compared rather
    // than single bits tested. Button and default flags in the same number do not disturb it.
    switch (flags & 0xF0) {
    case MB::ICONERROR: return QMessageBox::Critical;
    case MB::ICONQUESTION: return QMessageBox::Question;
    case MB::ICONWARNING: return QMessageBox::Warning;
    case MB::ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int runRealBox(const MessageBoxRequest &request)
{
    // A QGuiApplication is not enough here, since QMessageBox is a widget. The answer is IDCANCEL
    // even for a box that offers only OK or Yes and No, so callers have to expect it.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return IDCANCEL;   // no widgets possible: behave as a dismissed box

    QMessageBox box(iconFor(request.flags), request.caption, request.text, QMessageBox::NoButton,
                    request.owner);
    if (!request.details.isEmpty())
        box.setDetailedText(request.details);
    // Holds the standard buttons in the order added, so the default can be picked by position. The
    // extra button stays out of it.
    QList<QAbstractButton *> order;
    QAbstractButton *escape = nullptr;
    switch (request.flags & 0x0F) {
    case MB::OKCANCEL:
        order << box.addButton(QMessageBox::Ok) << box.addButton(QMessageBox::Cancel);
        escape = order.at(1);
        break;
    case MB::YESNO:
        order << box.addButton(QMessageBox::Yes) << box.addButton(QMessageBox::No);
        break;
    default:
        order << box.addButton(QMessageBox::Ok);
        // Set by hand because an extra button may follow: with two buttons Qt no longer takes the
        // only one for Escape.
        escape = order.at(0);
        break;
    }
    // A request for the second button falls back to the first when there is just one, so an OK box
    // with DEFBUTTON2 still gets index 0.
    const int defaultIndex = (request.flags & MB::DEFBUTTON2) && order.size() > 1 ? 1 : 0;
    if (auto *button = qobject_cast<QPushButton *>(order.at(defaultIndex)))
        box.setDefaultButton(button);
    if (escape)
        box.setEscapeButton(escape);
    if (!request.details.isEmpty())
        box.setDetailedText(request.details);
    if (!request.note.isEmpty())
        box.setInformativeText(request.note);
    // The action role keeps this button apart from accepting and rejecting. It has no standard
    // button value, so the click is recognised by comparing pointers before the switch below.
    QAbstractButton *extra = request.extraButton.isEmpty()
                                 ? nullptr : box.addButton(request.extraButton, QMessageBox::ActionRole);
    box.exec();
    if (extra && box.clickedButton() == extra)
        return IDEXTRA;

    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default:
        // Closed without a button: the answer of the escape button, else the last one.
        return (request.flags & 0x0F) == MB::YESNO ? IDNO
               : (request.flags & 0x0F) == MB::OKCANCEL ? IDCANCEL
                                                        : IDOK;
    }
}

QString reportCaption()
{
    // Qt returns the application name when no display name is set, so the fixed caption appears
    // only when both are empty.
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("错误") : name;
}

Qt::CursorShape shapeFor(TCursor cursor)
{
    switch (cursor) {
    case crHourGlass: return Qt::WaitCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
    }
}

// True for a QApplication as well, which derives from QGuiApplication. Cursor calls need no more
// than this, unlike the dialogs.
bool haveGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

} // namespace

// ---------------------------------------------------------------- TApplication

TApplication::TApplication(QObject *parent) : QObject(parent) {}

int TApplication::MessageBox(const QString &text, const QString &caption, int flags, const QString &details)
{
    // The note and the extra button keep their defaults; callers who want them fill in a request
    // themselves.
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.flags = flags;
    request.details = details;
    return MessageBox(std::move(request));
}

int TApplication::MessageBox(MessageBoxRequest request)
{
    // Replaces any owner the caller put in the request, and does so before the responder runs, so
    // a responder sees the same owner as the real box.
    request.owner = m_handle.data();
    // Copy: a responder may replace itself while it answers.
    const MessageBoxResponder responder = messageBoxResponder();
    if (responder)
        return responder(request);
    return runRealBox(request);
}

void TApplication::ShowException(const std::exception &error)
{
    ShowException(QString::fromUtf8(error.what()));
}

void TApplication::ShowException(const QString &text, const QString &details)
{
    // The box runs a nested loop in which timers keep firing; their failures must not
    // pile up boxes on top of the open one.
    if (m_reportOpen) {
        // A repeat is only counted: it returns before the log line and leaves the text of the open
        // report as it was.
        ++m_repeatedReports;
        return;
    }
    m_reportOpen = true;
    m_openReport = text;
    qCWarning(lcErrorReport, "%s", qUtf8Printable(text));   // into the host's log
    // Clears the guard on every way out, including an exception from a responder. Without that,
    // one throw would silence all later reports.
    struct Reset
    {
        TApplication *app;
        ~Reset()
        {
            app->m_reportOpen = false;
            app->m_openReport.clear();
        }
    } reset{this};
    MessageBox(text, reportCaption(), MB::OK | MB::ICONERROR, details);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

void TApplication::Terminate()
{
    // Set before the signal, so a connected slot already finds the flag on. Nothing here ends the
    // event loop; that is left to whoever handles the signal.
    m_terminated = true;
    emit terminateRequested();
}

// ---------------------------------------------------------------- TScreen

TScreen::TScreen(QObject *parent) : QObject(parent) {}

TScreen::~TScreen()
{
    // The application object may be gone before this one, and then there is no cursor stack left
    // to restore.
    if (m_overridden && haveGui())
        QGuiApplication::restoreOverrideCursor();
}

void TScreen::SetCursor(TCursor cursor)
{
    // Remembered even without a GUI, while m_overridden stays false, so a later return to
    // crDefault pops nothing.
    m_cursor = cursor;
    if (!haveGui())
        return;
    if (cursor == crDefault) {
        if (m_overridden) {
            QGuiApplication::restoreOverrideCursor();
            m_overridden = false;
        }
        return;
    }
    // Qt keeps override cursors on a stack, and this object holds at most one entry. Going
    // crHourGlass, crHandPoint, crDefault makes one push, one change and one pop; a second push
    // would leave the wait cursor behind.
    if (m_overridden) {
        QGuiApplication::changeOverrideCursor(QCursor(shapeFor(cursor)));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shapeFor(cursor)));
        m_overridden = true;
    }
}

// ---------------------------------------------------------------- seams

void setMessageBoxResponder(MessageBoxResponder responder)
{
    // An empty function brings back the real box.
    messageBoxResponder() = std::move(responder);
}

void setSaveDialogResponder(SaveDialogResponder responder)
{
    saveDialogResponder() = std::move(responder);
}

namespace {

// Extension of the first pattern of a name filter: "CSV UTF-8 (*.csv)" gives "csv".
QString filterSuffix(const QString &filter)
{
    // A letter or digit has to follow the dot, so "(*.*)" gives an empty suffix and "(*.tar.gz)"
    // gives "tar".
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The dialog's list in Chinese whatever the system's locale and Qt's translations (the
// file-system model takes its dates from the system locale, and Qt's Chinese translation
// lacks the file types): kinds, sizes and dates as a Chinese desktop shows them.
class ChineseFileList final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Replaces only the displayed text of the columns after the name. Other roles, such as icons,
    // and the names themselves pass through, and rows and sorting stay with the source model,
    // which therefore orders by real size and date, not by these strings.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || index.column() == 0)
            return QIdentityProxyModel::data(index, role);
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files)
            return QIdentityProxyModel::data(index, role);
        // The file system model understands only its own indexes, so the proxy's index has to be
        // mapped before asking for the file.
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        switch (index.column()) {
        case 1:
            return info.isDir() ? QString() : m_locale.formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
        case 2:
            if (info.isDir())
                return QStringLiteral("文件夹");
            // Only the last extension counts: "a.tar.gz" shows as "GZ 文件".
            return info.suffix().isEmpty() ? QStringLiteral("文件")
                                           : QStringLiteral("%1 文件").arg(info.suffix().toUpper());
        case 3:
            // Months, days and hours carry no leading zero: 9:07 on 5 March 2026 reads "2026/3/5
            // 9:07".
            return m_locale.toString(info.lastModified(), QStringLiteral("yyyy/M/d H:mm"));
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char16_t *const titles[] = {u"名称", u"大小", u"类型", u"修改日期"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
            return QString::fromUtf16(titles[section]);
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

private:
    const QLocale m_locale{QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China};
};

} // namespace

void setFolderOpener(FolderOpener opener)
{
    folderOpener() = std::move(opener);
}

void openFolder(const QString &folder)
{
    // Copied for the same reason as the message box responder: the opener may replace itself while
    // it runs.
    const FolderOpener opener = folderOpener();
    if (opener)
        opener(folder);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void fitFileDialog(QFileDialog *dialog, const QRect &available)
{
    // These are the object names inside Qt's own widget dialog; a native dialog lacks them.
    auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
    if (!details || !sidebar || !splitter)
        return;   // the platform's own dialog sizes itself
    QHeaderView *header = details->header();
    const QFontMetrics cells(details->font());
    const QFontMetrics captions(header->font());
    // A column fits its widest text and its caption with the sort mark; the texts are those
    // the list shows (see ChineseFileList).
    const int padding = 2 * details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details)
                        + cells.horizontalAdvance(QLatin1Char('0')) * 2;
    // Takes the larger of the caption with its sort mark and the longest sample text, both padded.
    // Captions are read through the view's model, so they are measured as shown.
    const auto column = [&](int section, std::initializer_list<QString> texts) {
        int width = captions.horizontalAdvance(header->model()->headerData(section, Qt::Horizontal).toString())
                    + header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + padding;
        for (const QString &text : texts)
            width = std::max(width, cells.horizontalAdvance(text) + padding);
        return width;
    };
    const int size = column(1, {QStringLiteral("1,023.9 KB")});
    const int type = column(2, {QStringLiteral("文件夹"), QStringLiteral("XLSX 文件")});
    const int date = column(3, {QStringLiteral("2026/12/31 23:59")});
    // The first column of a tree view also holds the icon and the indentation, which the text
    // width leaves out.
    int name = column(0, {QStringLiteral("操作记录_20261201-20261231.xlsx")})
               + details->iconSize().width() + details->indentation();

    // The side bar fits its places' names beside their icons (a quarter of the screen at most).
    int side = std::min(sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth()
                            + sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sidebar),
                        available.width() / 4);

    // Beyond the two lists: the dialog's margins, the splitter's handle, the list's frame and
    // scroll bar; beyond the dialog, the window's frame on the screen.
    constexpr int kWindowFrame = 16;
    const QMargins margins = dialog->layout() ? dialog->layout()->contentsMargins() : QMargins();
    const int chrome = margins.left() + margins.right() + 2 * details->frameWidth()
                       + details->verticalScrollBar()->sizeHint().width() + splitter->handleWidth();
    const int room = available.width() - kWindowFrame - chrome;
    // On a narrow screen the name column gives way first, then the side bar.
    const int fixed = size + type + date;
    // With fixed 330, side 150, name 300 and chrome 60, a screen 800 wide leaves room 724, so name
    // becomes 244 and side stays 150. At 640 the room is 564: name stops at 160 and side at 100,
    // and the list scrolls sideways. The inner min keeps the lower bound from passing the upper
    // one, which std::clamp requires.
    name = std::clamp(room - side - fixed, std::min(name, 160), name);
    side = std::clamp(room - name - fixed, std::min(side, 100), side);
    const int width = std::min(side + name + fixed + chrome, available.width() - kWindowFrame);
    // At least 460 high, but the screen limit is applied last and wins on a low screen.
    const int height = std::min(std::max(dialog->sizeHint().height(), 460), available.height() - 2 * kWindowFrame);
    dialog->resize(width, height);
    splitter->setSizes({side, width - side - margins.left() - margins.right()});
    header->resizeSection(0, name);
    header->resizeSection(1, size);
    header->resizeSection(2, type);
    header->resizeSection(3, date);
}

SaveDialogAnswer askSaveFileName(const SaveDialogRequest &request)
{
    // A responder gets the request untouched, and its answer is returned as it is, with none of
    // the suffix handling below.
    const SaveDialogResponder responder = saveDialogResponder();
    if (responder)
        return responder(request);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return {};

    QFileDialog dialog(request.owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Off unless asked: the default options ask nothing about an existing file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    // Added to the options already set, so request.options can switch options on but not off.
    dialog.setOptions(dialog.options() | request.options);
    dialog.setWindowTitle(QStringLiteral("另存为"));
    // Chinese whatever translations the application has; Alt+N and Alt+T reach the name and
    // the type from the keyboard.
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("保存在："));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("文件名(&N)："));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("保存类型(&T)："));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存(&S)"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    // A QLabel acts on its ampersand shortcut only when it has a buddy.
    if (auto *typeLabel = dialog.findChild<QLabel *>(QStringLiteral("fileTypeLabel")))
        typeLabel->setBuddy(dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo")));
    // The dialog is the parent and deletes the proxy.
    dialog.setProxyModel(new ChineseFileList(&dialog));
    if (!request.directory.isEmpty())
        dialog.setDirectory(request.directory);
    if (!request.filter.isEmpty())
        dialog.setNameFilter(request.filter);
    // Selects among the filters the dialog already has, so it follows setNameFilter.
    if (!request.selectedFilter.isEmpty())
        dialog.selectNameFilter(request.selectedFilter);
    // Applies until the user picks another filter; ".csv" and "csv" give the same suffix.
    QString suffix = request.defaultExtension;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    if (!suffix.isEmpty())
        dialog.setDefaultSuffix(suffix);
    // A name typed without an extension gets the one of the filter chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
        // A filter such as "(*.*)" names no extension and leaves the previous suffix in force.
        const QString chosen = filterSuffix(filter);
        if (!chosen.isEmpty())
            dialog.setDefaultSuffix(chosen);
    });
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // Measured last, once labels, list texts and filters are set. Without an owner the primary
    // screen counts; without a screen the dialog keeps its own size.
    if (const QScreen *screen = request.owner ? request.owner->screen() : QGuiApplication::primaryScreen())
        fitFileDialog(&dialog, screen->availableGeometry());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) yields an empty name rather than failing on an empty list.
    return {dialog.selectedFiles().value(0), dialog.selectedNameFilter()};
}

QString runSaveDialog(const SaveDialogRequest &request)
{
    // Drops the chosen filter; an empty result means nothing was chosen.
    return askSaveFileName(request).fileName;
}
