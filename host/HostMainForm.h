#pragma once
// The host's main form: a module bar over a page stack. The first page is the host's own;
// every module has a page holding the panel its window goes into. The window fits the
// screen's available area; bar and pages scroll when it is smaller than the 1280 × 728 panel,
// and the panel sits centred when it is larger.

#include "host/ModuleLibrary.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class HostSession;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class TRzPanel;

class HostMainForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostMainForm)
public:
    static constexpr int kBarHeight = 40;
    static constexpr int kPanelWidth = 1280;
    static constexpr int kPanelHeight = 728;

    explicit HostMainForm(HostSession &session, QWidget *parent = nullptr);
    ~HostMainForm() override;

    // Loads every module library (lib*.so) of the folder and lists each in the module bar.
    // Libraries that are no module are refused (see loadErrors()). Returns the number listed.
    int loadModules(const QString &dir);
    QStringList loadErrors() const { return m_loadErrors; }

    int moduleCount() const { return static_cast<int>(m_modules.size()); }
    QString moduleName(int index) const;
    QStringList moduleRights(int index) const;
    const ModuleLibrary &moduleLibrary(int index) const;
    TRzPanel *modulePanel(int index) const;
    QPushButton *moduleButton(int index) const;
    bool moduleWindowOpen(int index) const;
    // Index of the module with this display name or library file name, or -1.
    int findModule(const QString &name) const;

    // Opens the module: maps it again when it was unloaded, fills the interface record and
    // calls DllLoad. A failure goes to the error report; returns false then.
    bool openModule(int index);
    // Asks the module to hide / close its window.
    void hideModule(int index);
    void closeModule(int index);
    // Clicks the control with this object name inside the module's page.
    bool clickModuleControl(int index, const QString &objectName);

    bool showingHomePage() const;
    void showHomePage();

    // End of the session: closes every module window, lets them go and unloads the libraries.
    void shutdown();

    // The database in use as it may be shown (no password), on the home page; on the demo
    // database the bar and the title say "演示数据库".
    void setDatabaseShown(const QString &database, bool demo);

signals:
    // The "系统" menu's entries.
    void settingsRequested();
    void aboutRequested();
    void moduleHidden(int index);
    void moduleDestroyed(int index);
    void moduleUnloaded(int index);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Module;
    Module *module(int index) const;
    void onModuleHidden(int index);
    void onModuleDestroyed(int index);
    void updateHomePage();
    // Bounds the window by the available area of its screen and centres it there.
    void fitToScreen();
    // Scrolls the page so that the control (inside it) is in view.
    void scrollIntoView(QWidget *control);

    HostSession &m_session;
    QScrollArea *m_scroll = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_homePage = nullptr;
    QLabel *m_homeText = nullptr;
    QWidget *m_moduleBar = nullptr;
    QPushButton *m_homeButton = nullptr;
    QLabel *m_demoBadge = nullptr;
    QString m_database;
    std::vector<std::unique_ptr<Module>> m_modules;
    QStringList m_loadErrors;
    bool m_shutDown = false;
};
