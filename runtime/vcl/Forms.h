#pragma once
// Application and screen objects, message boxes and the error report.

#include "runtime/strings/RuntimeExport.h"

#include <QFileDialog>
#include <QObject>
#include <QStringList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

// Message-box flags (Windows values) and answers.
namespace MB {
constexpr int OK = 0x00;
constexpr int OKCANCEL = 0x01;
constexpr int YESNO = 0x04;
constexpr int ICONERROR = 0x10;
constexpr int ICONQUESTION = 0x20;
constexpr int ICONWARNING = 0x30;
constexpr int ICONINFORMATION = 0x40;
constexpr int DEFBUTTON2 = 0x100;
}
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDEXTRA = 100;   // the extra button of a box (MessageBoxRequest::extraButton)

enum TCursor { crDefault = 0, crHourGlass = -11, crHandPoint = -21 };

struct MessageBoxRequest;

// The application object: owns nothing of the host's; names the window that owns boxes.
class SUITE_RUNTIME_EXPORT TApplication : public QObject
{
    Q_OBJECT
public:
    explicit TApplication(QObject *parent = nullptr);

    // The application window: owner of message boxes and of ownerless module windows.
    QWidget *Handle() const { return m_handle; }
    void SetHandle(QWidget *window) { m_handle = window; }
    QWidget *MainForm() const { return m_mainForm; }
    void SetMainForm(QWidget *form) { m_mainForm = form; }

    // Modal box; flags as MB::*; returns IDOK, IDCANCEL, IDYES or IDNO. `details` goes under
    // the box's "显示详细信息" button.
    int MessageBox(const QString &text, const QString &caption, int flags, const QString &details = {});
    // The same with the request's extras (a line under the text, an extra button: IDEXTRA).
    int MessageBox(MessageBoxRequest request);
    // The standard error report: the error text in a box. While a report box is open (its
    // nested loop still runs timers), further reports are not stacked but counted.
    void ShowException(const std::exception &error);
    void ShowException(const QString &text, const QString &details = {});
    void ProcessMessages();

    // Asks the application to end (the host's loop quits); nothing ends at once.
    void Terminate();
    bool Terminated() const { return m_terminated; }
    // Reports dropped because a report box was open at the time.
    int RepeatedReports() const { return m_repeatedReports; }

signals:
    void terminateRequested();

private:
    QPointer<QWidget> m_handle;
    QPointer<QWidget> m_mainForm;
    bool m_terminated = false;
    bool m_reportOpen = false;
    QString m_openReport;
    int m_repeatedReports = 0;
};

// The screen object: cursor of the whole application.
class SUITE_RUNTIME_EXPORT TScreen : public QObject
{
    Q_OBJECT
public:
    explicit TScreen(QObject *parent = nullptr);
    ~TScreen() override;
    TCursor Cursor() const { return m_cursor; }
    void SetCursor(TCursor cursor);

private:
    TCursor m_cursor = crDefault;
    bool m_overridden = false;
};

// Seams: a test installs a responder that records every box and answers it, and picks the
// file name of a save dialog. Without one the real dialogs are shown.
struct MessageBoxRequest
{
    QString text;
    QString caption;
    int flags = 0;
    QWidget *owner = nullptr;
    QString details;   // the box's detailed text (e.g. a driver's own message)
    QString note;          // a smaller line under the text
    QString extraButton;   // caption of a button beside the flags' ones; its answer is IDEXTRA
};
using MessageBoxResponder = std::function<int(const MessageBoxRequest &)>;
SUITE_RUNTIME_EXPORT void setMessageBoxResponder(MessageBoxResponder responder);   // empty: real boxes

struct SaveDialogRequest
{
    QString filter;           // e.g. "*.xls"; several separated by ";;", the first one chosen
    QString defaultExtension; // e.g. ".xls": added to a name typed without one (then the
                              // chosen filter's extension, once another filter is chosen)
    QString fileName;         // preset name, or path (its folder is where the dialog opens)
    QString directory;        // where the dialog opens when fileName names no folder
    QString selectedFilter;   // the filter chosen at first (empty: the first one)
    bool overwritePrompt = false;   // the dialog asks before an existing file is chosen
    QWidget *owner = nullptr;
    QFileDialog::Options options;   // e.g. DontConfirmOverwrite
};
// What the operator chose: the file name (empty when cancelled) and the filter chosen with it.
struct SaveDialogAnswer
{
    SaveDialogAnswer(QString name = {}, QString filter = {}) : fileName(std::move(name)), selectedFilter(std::move(filter)) {}
    QString fileName;
    QString selectedFilter;   // empty from a responder that does not say: the first one
};
using SaveDialogResponder = std::function<SaveDialogAnswer(const SaveDialogRequest &)>;
SUITE_RUNTIME_EXPORT void setSaveDialogResponder(SaveDialogResponder responder);
SUITE_RUNTIME_EXPORT SaveDialogAnswer askSaveFileName(const SaveDialogRequest &request);
// Sizes a file dialog of Qt's own widgets and its columns so that its side bar's names and a
// whole date show, within `available` (a screen's free area); on a narrow screen the name
// column gives way first.
void fitFileDialog(QFileDialog *dialog, const QRect &available);
// The chosen file name alone.
QString runSaveDialog(const SaveDialogRequest &request);

// Shows a folder in the desktop's file manager; a test installs an opener instead.
using FolderOpener = std::function<void(const QString &folder)>;
SUITE_RUNTIME_EXPORT void setFolderOpener(FolderOpener opener);   // empty: the desktop's
SUITE_RUNTIME_EXPORT void openFolder(const QString &folder);

// String list passed across the host boundary (GetPopedom).
class SUITE_RUNTIME_EXPORT TStrings final
{
public:
    void Clear() { m_lines.clear(); }
    int Add(const QString &line) { m_lines.append(line); return static_cast<int>(m_lines.size()) - 1; }
    int Count() const { return static_cast<int>(m_lines.size()); }
    QString Strings(int index) const { return m_lines.at(index); }
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};
