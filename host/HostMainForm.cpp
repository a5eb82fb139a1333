/*
 * Builds the host's window and takes the modules through their life: load, open, hide, destroy,
 * unload and open again. loadModules turns each accepted library into an entry with a page and a
 * bar button; the entry's index ties these together and goes into the interface record as index +
 * 1. Hiding and closing are only requests: the module's notifications arrive in event(), and the
 * handlers behind it change the flags and bring back the home page. Unmapping waits for a later
 * loop turn, so that openModule can still cancel it. Entries are not removed, so an index stays
 * valid as long as the form. shutdown() ends it all and does its work once.
 */
#include "host/HostMainForm.h"

#include "host/HostSession.h"
#include "runtime/vcl/Forms.h"
#include "runtime/vcl/Image.h"
#include "runtime/vcl/ModuleEvent.h"
#include "runtime/vcl/RzPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// One listed library with its page and button. The entry outlives the mapping: after an unload it
// stays in the list, so that its button can map the library again. Panel and button are plain
// pointers because their Qt parents, the page stack and the bar, own them.
struct HostMainForm::Module
{
    std::unique_ptr<ModuleLibrary> library;
    QString name;
    // Read once in loadModules while the library is mapped, so moduleRights() can answer for an
    // unloaded module too.
    QStringList rights;
    TRzPanel *panel = nullptr;
    QPushButton *button = nullptr;
    bool windowOpen = false;      // DllLoad made a window that has not been destroyed yet
    bool unloadPending = false;   // destroyed; unmapped after the current loop turn
};

namespace {

// The focus rule takes from the padding what it adds to the border (1 + 4 = 2 + 3 and 1 + 14 = 2 +
// 13 pixels), so a button keeps its size when the focus moves. The badge's rule names two ids and
// therefore wins over the white colour of the other labels.
const QString kBarStyle = QStringLiteral(
    "#HostBar { background: #2B5C8A; }"
    "#HostBar QLabel { color: white; }"
    "#HostBar QPushButton { color: white; background: #3A72A8; border: 1px solid #7F9DB9;"
    " padding: 4px 14px; }"
    "#HostBar QPushButton:hover { background: #4A86C0; }"
    "#HostBar QPushButton:focus { border: 2px solid #FFB000; padding: 3px 13px; }"
    "#HostBar QPushButton:checked { background: #F0F0F0; color: #2B5C8A; }"
    "#HostBar QLabel#HostDemoBadge { color: #5A3A00; background: #FFD54F; padding: 2px 8px; font-weight: bold; }");

// The page's scroll area. Tab moves the focus as anywhere else; the form's focus handling
// scrolls the new control into view (the stock scroll area would centre a control larger than
// the view and hide its left part).
class HostScrollArea final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// For text that goes into the home page's rich text: a "<" in a module name or an error message
// would otherwise start a tag and swallow what follows.
QString htmlEscape(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Builds the fixed parts; module pages and buttons are added by loadModules. The session is held
// by reference and has to outlive the form. The operator shown in the bar is read once here,
// whereas the home page reads it again at each update.
HostMainForm::HostMainForm(HostSession &session, QWidget *parent)
    : QWidget(parent), m_session(session)
{
    setObjectName(QStringLiteral("HostMainForm"));
    setWindowTitle(QStringLiteral("景区票务管理系统"));
    setFont(QFont(QStringLiteral("微软雅黑"), 10));

    // The bar over the page stack, both in a scrolling stage: a window smaller than the
    // module's fixed 1280 × 728 panel scrolls to every part of it, a larger one centres it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new HostScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("HostScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the stage grow with the viewport, which gives the layout room to centre the page stack.
    // The stage does not shrink below its minimum size; from there on the scroll bars take over.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setObjectName(QStringLiteral("HostScrollViewport"));
    outer->addWidget(m_scroll);
    auto *stage = new QWidget(m_scroll);
    stage->setObjectName(QStringLiteral("HostStage"));
    auto *stageLayout = new QVBoxLayout(stage);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->setSpacing(0);
    m_scroll->setWidget(stage);
    // Whatever takes the focus in it, by Tab, a mnemonic or a click, is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The signal covers the whole application: `now` is null when the focus leaves it, and may
        // be a control of a dialog. scrollIntoView can map only widgets inside the stage.
        if (now && m_scroll->widget()->isAncestorOf(now))
            scrollIntoView(now);
    });

    m_moduleBar = new QWidget(stage);
    m_moduleBar->setObjectName(QStringLiteral("HostBar"));
    m_moduleBar->setAttribute(Qt::WA_StyledBackground, true);
    m_moduleBar->setStyleSheet(kBarStyle);
    m_moduleBar->setFixedHeight(kBarHeight);
    stageLayout->addWidget(m_moduleBar);
    auto *bar = new QHBoxLayout(m_moduleBar);
    bar->setContentsMargins(12, 4, 12, 4);
    bar->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("景区票务管理系统"), m_moduleBar);
    QFont titleFont(QStringLiteral("微软雅黑"));
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    bar->addWidget(title);
    bar->addSpacing(24);
    m_homeButton = new QPushButton(QStringLiteral("主页"), m_moduleBar);
    m_homeButton->setObjectName(QStringLiteral("HostHomeButton"));
    bar->addWidget(m_homeButton);
    bar->addStretch(1);   // module buttons go before this stretch
    m_demoBadge = new QLabel(QStringLiteral("演示数据库"), m_moduleBar);
    m_demoBadge->setObjectName(QStringLiteral("HostDemoBadge"));
    m_demoBadge->setToolTip(QStringLiteral("正在使用演示数据库：虚构的数据，不是真实的经营数据"));
    m_demoBadge->hide();
    bar->addWidget(m_demoBadge);
    auto *system = new QPushButton(QStringLiteral("系统"), m_moduleBar);
    system->setObjectName(QStringLiteral("HostSystemButton"));
    auto *systemMenu = new QMenu(system);
    systemMenu->setObjectName(QStringLiteral("HostSystemMenu"));
    systemMenu->addAction(QStringLiteral("数据库连接设置…"), this, &HostMainForm::settingsRequested);
    systemMenu->addAction(QStringLiteral("关于…"), this, &HostMainForm::aboutRequested);
    system->setMenu(systemMenu);
    bar->addWidget(system);
    auto *who = new QLabel(m_moduleBar);
    who->setObjectName(QStringLiteral("HostOperator"));
    who->setText(QStringLiteral("操作员: %1 %2").arg(session.currentOperator().number,
                                                    session.currentOperator().name));
    bar->addWidget(who);
    auto *quit = new QPushButton(QStringLiteral("退出"), m_moduleBar);
    quit->setObjectName(QStringLiteral("HostQuitButton"));
    bar->addWidget(quit);

    m_pages = new QStackedWidget(stage);
    // Together with the bar's fixed height this keeps the stage at least 1280 × 768 (40 + 728),
    // which is what makes a smaller window scroll instead of squeezing the panel.
    m_pages->setFixedSize(kPanelWidth, kPanelHeight);
    stageLayout->addWidget(m_pages, 1, Qt::AlignCenter);
    m_homePage = new QWidget(m_pages);
    m_homePage->setObjectName(QStringLiteral("HostHomePage"));
    auto *home = new QVBoxLayout(m_homePage);
    home->setContentsMargins(60, 50, 60, 50);
    m_homeText = new QLabel(m_homePage);
    m_homeText->setObjectName(QStringLiteral("HostHomeText"));
    m_homeText->setTextFormat(Qt::RichText);
    m_homeText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_homeText->setWordWrap(true);
    home->addWidget(m_homeText);
    m_pages->addWidget(m_homePage);

    connect(m_homeButton, &QPushButton::clicked, this, [this] {
        // A visible module is asked to hide; its hide notification brings the home page.
        for (int i = 0; i < moduleCount(); ++i)
            if (m_pages->currentWidget() == m_modules[static_cast<size_t>(i)]->panel
                && m_modules[static_cast<size_t>(i)]->windowOpen) {
                hideModule(i);
                return;
            }
        // Reached when the home page is already current or the current page has no open window; no
        // hide notification would come then to change the page.
        showHomePage();
    });
    connect(quit, &QPushButton::clicked, this, [this] {
        // DEFBUTTON2 asks for the second button, No, as the default, so a stray Enter does not end
        // the session.
        TApplication *application = m_session.application();
        if (application->MessageBox(QStringLiteral("确定退出系统吗？"), QStringLiteral("景区票务管理系统"),
                                    MB::YESNO | MB::ICONQUESTION | MB::DEFBUTTON2) == IDYES)
            application->Terminate();
    });
    updateHomePage();
    // The window is not visible yet, so this works with the full wanted size and no frame;
    // showEvent has it repeated once the frame can be measured.
    fitToScreen();
}

void HostMainForm::scrollIntoView(QWidget *control)
{
    constexpr int kMargin = 8;
    // Measured in the stage's coordinates, the same pixels the scroll bars count in, so the
    // position does not depend on how far the page is scrolled now.
    const QRect r(control->mapTo(m_scroll->widget(), QPoint(0, 0)), control->size());
    const QSize view = m_scroll->viewport()->size();
    // The least scrolling that shows the control; one larger than the view shows its top
    // left part, where a grid's first columns and rows are.
    const auto follow = [](QScrollBar *bar, int start, int length, int room) {
        int value = bar->value();
        // With the bar at 0 and 500 pixels of room, a control at 600 that is 30 long gives 600 +
        // 30 + 8 - 500 = 138, which leaves 8 pixels below it. A control already in view with its
        // margins changes nothing.
        if (length + 2 * kMargin > room || start - kMargin < value)
            value = start - kMargin;
        else if (start + length + kMargin > value + room)
            value = start + length + kMargin - room;
        // setValue limits the value to the bar's range, so a control at the very edge, where start
        // - kMargin is -8, simply scrolls to 0.
        bar->setValue(value);
    };
    follow(m_scroll->horizontalScrollBar(), r.left(), r.width(), view.width());
    follow(m_scroll->verticalScrollBar(), r.top(), r.height(), view.height());
}

// Used before the first show and again after each show event. A visible window keeps its present
// size unless it is too large for the screen, but it is centred again.
void HostMainForm::fitToScreen()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame the window system adds around the window (known once it is shown).
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    // Stays at least 1 × 1 even if the frame were larger than the available area, so resize() does
    // not get a zero or negative size.
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    const QSize wanted = isVisible() ? size() : QSize(kPanelWidth, kBarHeight + kPanelHeight);
    const QSize fitted = wanted.boundedTo(room);
    resize(fitted);
    const QSize outerSize = fitted + frame;
    // resize() sets the area inside the frame while move() places the frame itself, so the
    // centring uses the outer size. On a 1920 × 1040 area without a frame, 1280 × 768 lands 320
    // from the left and 136 from the top.
    move(available.left() + std::max(0, (available.width() - outerSize.width()) / 2),
         available.top() + std::max(0, (available.height() - outerSize.height()) / 2));
}

void HostMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once shown, the window system's frame is known: the whole window stays on the screen.
    QTimer::singleShot(0, this, &HostMainForm::fitToScreen);
}

// Runs while the panels still exist, because child widgets are deleted only later by the base
// class. If shutdown() was called before, this does nothing.
HostMainForm::~HostMainForm()
{
    shutdown();
}

// The one range check for indices that come from outside: it gives null for anything not in 0 to
// moduleCount() - 1, including the -1 of findModule.
HostMainForm::Module *HostMainForm::module(int index) const
{
    if (index < 0 || index >= moduleCount())
        return nullptr;
    return m_modules[static_cast<size_t>(index)].get();
}

// A library that fails leaves only an error text and takes no index, so the indices have no gaps.
// Another call appends to the list, and the result counts just the modules added by that call.
int HostMainForm::loadModules(const QString &dir)
{
    const QDir folder(dir);
    if (!folder.exists()) {
        m_loadErrors << QStringLiteral("%1: modules folder does not exist").arg(dir);
        updateHomePage();
        return 0;
    }
    int listed = 0;
    // Sorted by name, so the same set of loadable files gives the same indices and button order at
    // every start.
    const QStringList files = folder.entryList({QStringLiteral("lib*.so")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        auto library = std::make_unique<ModuleLibrary>(folder.absoluteFilePath(file));
        if (!library->load()) {
            m_loadErrors << library->errorString();
            continue;
        }
        auto entry = std::make_unique<Module>();
        // These calls into the library may throw. No widget has been made at this point, so
        // unloading the library and dropping the entry is all the cleanup there is.
        try {
            entry->name = library->moduleName();
            entry->rights = library->popedom();
        } catch (const std::exception &error) {
            m_loadErrors << library->path() + QStringLiteral(": ") + QString::fromUtf8(error.what());
            library->unload();
            continue;
        }
        // A module without a name is listed under its file name less the suffix: libabc.so becomes
        // "libabc".
        if (entry->name.isEmpty())
            entry->name = QFileInfo(file).completeBaseName();
        entry->library = std::move(library);

        // The position the entry gets in m_modules by push_back below. The button's handler keeps
        // this number, which works because entries are neither removed nor reordered.
        const int index = moduleCount();
        entry->panel = new TRzPanel(m_pages);
        entry->panel->setObjectName(QStringLiteral("MainPanel_%1").arg(index + 1));
        entry->panel->SetColor(QColor(240, 240, 240));
        entry->panel->setFixedSize(kPanelWidth, kPanelHeight);
        m_pages->addWidget(entry->panel);

        entry->button = new QPushButton(entry->name, m_moduleBar);
        entry->button->setObjectName(QStringLiteral("HostModuleButton_%1").arg(index + 1));
        entry->button->setToolTip(entry->library->fileName());
        entry->button->setCheckable(true);
        auto *bar = static_cast<QHBoxLayout *>(m_moduleBar->layout());
        // At first the bar holds title, gap, home button, stretch and badge at 0 to 4. The badge's
        // index less one is 3, the stretch, so the button takes 3 and pushes the stretch to 4; the
        // next button goes to 4, after the first.
        bar->insertWidget(bar->indexOf(m_demoBadge) - 1, entry->button);   // before the stretch
        connect(entry->button, &QPushButton::clicked, this, [this, index] { openModule(index); });

        m_modules.push_back(std::move(entry));
        ++listed;
    }
    updateHomePage();
    return listed;
}

QString HostMainForm::moduleName(int index) const
{
    const Module *m = module(index);
    return m ? m->name : QString();
}

QStringList HostMainForm::moduleRights(int index) const
{
    const Module *m = module(index);
    return m ? m->rights : QStringList();
}

// Returns a reference, so unlike the other accessors it has no empty answer for a bad index and
// throws instead.
const ModuleLibrary &HostMainForm::moduleLibrary(int index) const
{
    const Module *m = module(index);
    if (!m)
        throw std::out_of_range("no module with this index");
    return *m->library;
}

TRzPanel *HostMainForm::modulePanel(int index) const
{
    const Module *m = module(index);
    return m ? m->panel : nullptr;
}

QPushButton *HostMainForm::moduleButton(int index) const
{
    const Module *m = module(index);
    return m ? m->button : nullptr;
}

bool HostMainForm::moduleWindowOpen(int index) const
{
    const Module *m = module(index);
    return m && m->windowOpen;
}

// For libabc.so the names "libabc.so", "libabc" and "abc" match, as does the display name; case
// counts. The lowest index wins when several modules match.
int HostMainForm::findModule(const QString &name) const
{
    for (int i = 0; i < moduleCount(); ++i) {
        const Module *m = module(i);
        const QString file = m->library->fileName();
        if (m->name == name || file == name || QFileInfo(file).completeBaseName() == name
            || QFileInfo(file).completeBaseName() == QStringLiteral("lib") + name)
            return i;
    }
    return -1;
}

bool HostMainForm::openModule(int index)
{
    Module *m = module(index);
    // After shutdown() the libraries are unloaded for good; a late click must not map one again.
    if (!m || m_shutDown)
        return false;
    // Another module's visible window is hidden first.
    for (int i = 0; i < moduleCount(); ++i)
        if (i != index && m_modules[static_cast<size_t>(i)]->windowOpen
            && m_pages->currentWidget() == m_modules[static_cast<size_t>(i)]->panel)
            hideModule(i);

    m->unloadPending = false;   // opened again before the pending unload ran
    if (!m->library->isLoaded() && !m->library->load()) {
        // The click has already checked this checkable button, although its page is not shown.
        m->button->setChecked(false);
        m_session.application()->ShowException(m->library->errorString());
        return false;
    }
    // Has to follow the hiding above: a notification delivered during it brings up the home page,
    // which this replaces. One delivered later finds that its panel is no longer current and
    // leaves this page alone.
    m_pages->setCurrentWidget(m->panel);
    // Covers this module's own button as well, since a second click on it has just unchecked it.
    for (int i = 0; i < moduleCount(); ++i)
        m_modules[static_cast<size_t>(i)]->button->setChecked(i == index);
    // Modules are numbered from 1; event() takes the one off again when the number comes back in a
    // notification.
    const TDllInterface record = m_session.record(static_cast<quint32>(index + 1), m->panel);
    try {
        // Set before the call, so that a destroy notification arriving while DllLoad runs can
        // clear it. Set afterwards, it would mark a window that is already gone as open.
        m->windowOpen = true;
        m->library->dllLoad(record);
    } catch (const std::exception &error) {
        m_session.application()->ShowException(error);
        return false;
    }
    return true;
}

// Page and button do not change here but in onModuleHidden, when the module reports back. A bad
// index or an unmapped library is ignored.
void HostMainForm::hideModule(int index)
{
    Module *m = module(index);
    if (m && m->library->isLoaded())
        m->library->hideModule();
}

// Likewise only a request: windowOpen stays set until onModuleDestroyed clears it.
void HostMainForm::closeModule(int index)
{
    Module *m = module(index);
    if (m && m->library->isLoaded())
        m->library->closeModule();
}

// Searches the whole tree below the panel. Images and buttons are clicked through their own
// methods; any other control gets a left press and release at its centre. True means that the
// control was found, not that it reacted.
bool HostMainForm::clickModuleControl(int index, const QString &objectName)
{
    Module *m = module(index);
    if (!m)
        return false;
    QWidget *control = m->panel->findChild<QWidget *>(objectName);
    if (!control)
        return false;
    if (auto *image = qobject_cast<TImage *>(control)) {
        image->Click();
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        button->click();
        return true;
    }
    const QPointF centre = QRectF(control->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, control->mapToGlobal(centre),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The buttons still held are none here, as Qt reports them for the release of the last button.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, control->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &press);
    QCoreApplication::sendEvent(control, &release);
    return true;
}

bool HostMainForm::showingHomePage() const
{
    return m_pages->currentWidget() == m_homePage;
}

void HostMainForm::showHomePage()
{
    m_pages->setCurrentWidget(m_homePage);
    for (const auto &m : m_modules)
        m->button->setChecked(false);
    updateHomePage();
}

bool HostMainForm::event(QEvent *event)
{
    const int type = static_cast<int>(event->type());
    if (type == SUITE_MSG_MODULE_HIDDEN || type == SUITE_MSG_MODULE_DESTROYED) {
        // The cast relies on these two event types being sent only as ModuleMessageEvent. A number
        // that fits no entry is swallowed without effect.
        const auto *message = static_cast<ModuleMessageEvent *>(event);
        const int index = static_cast<int>(message->wParam()) - 1;
        if (module(index)) {
            if (type == SUITE_MSG_MODULE_HIDDEN)
                onModuleHidden(index);
            else
                onModuleDestroyed(index);
        }
        return true;
    }
    return QWidget::event(event);
}

// windowOpen stays set, because a hidden window still exists. event() has already checked the
// index, here and for onModuleDestroyed.
void HostMainForm::onModuleHidden(int index)
{
    if (m_pages->currentWidget() == module(index)->panel)
        showHomePage();
    emit moduleHidden(index);
}

void HostMainForm::onModuleDestroyed(int index)
{
    Module *m = module(index);
    m->windowOpen = false;
    m->unloadPending = true;
    if (m_pages->currentWidget() == m->panel)
        showHomePage();
    emit moduleDestroyed(index);
    // The module's code may still be on the stack of this loop turn: unmap on the next one.
    QTimer::singleShot(0, this, [this, index] {
        Module *mod = module(index);
        // Opening the module again or shutdown() has cleared the flag in the meantime, and then
        // there is nothing to do. If two destroy notifications queued two of these calls, the
        // first clears the flag and the second stops here.
        if (!mod || !mod->unloadPending || mod->windowOpen)
            return;
        mod->unloadPending = false;
        if (!mod->library->unload())
            m_loadErrors << mod->library->errorString();
        emit moduleUnloaded(index);
        // Comes after the unload, so that the list marks the module as not loaded.
        updateHomePage();
    });
}

void HostMainForm::shutdown()
{
    if (m_shutDown)
        return;
    // Set before anything is closed, so that neither a nested call nor openModule can start work
    // while the modules are going away.
    m_shutDown = true;
    bool anyOpen = false;
    for (int i = 0; i < moduleCount(); ++i) {
        if (m_modules[static_cast<size_t>(i)]->windowOpen) {
            anyOpen = true;
            // Caught for each module, so that one that throws does not keep the others from being
            // closed.
            try {
                closeModule(i);
            } catch (const std::exception &error) {
                qWarning("%s", error.what());
            }
        }
    }
    // Let the windows go (their release and destroy notification come through the loop).
    for (int turn = 0; anyOpen && turn < 10; ++turn) {
        // Deferred deletes are asked for by type, since they otherwise wait for the event loop.
        // Deleting a window may post its notification to the form, which the second call delivers
        // and which clears windowOpen. The turns repeat because one delete can lead to another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(this);
    }
    for (const auto &m : m_modules) {
        if (m->windowOpen) {
            // Still alive: keep its code mapped rather than pull it from under the window.
            qWarning("%s: module window still open, library left loaded",
                     qPrintable(m->library->path()));
            continue;
        }
        // Makes a still queued unload from onModuleDestroyed do nothing if it runs after this.
        m->unloadPending = false;
        m->library->unload();
    }
}

// Ends the application without the question that the quit button asks.
void HostMainForm::closeEvent(QCloseEvent *event)
{
    event->accept();
    m_session.application()->Terminate();
}

void HostMainForm::setDatabaseShown(const QString &database, bool demo)
{
    m_database = database;
    m_demoBadge->setVisible(demo);
    setWindowTitle(demo ? QStringLiteral("景区票务管理系统 - 演示数据库") : QStringLiteral("景区票务管理系统"));
    updateHomePage();
}

// Builds the whole page anew from the present state, so it has to be called after a change to the
// modules, their loaded state, the errors or the database text.
void HostMainForm::updateHomePage()
{
    const OperatorInfo &who = m_session.currentOperator();
    QString html = QStringLiteral("<h1 style='color:#2B5C8A'>景区票务管理系统</h1>");
    html += QStringLiteral("<p>操作员: <b>%1</b> (%2)</p>")
                .arg(htmlEscape(who.name), htmlEscape(who.number));
    if (!m_database.isEmpty())
        html += QStringLiteral("<p>数据库: %1</p>").arg(htmlEscape(m_database));
    html += QStringLiteral("<h3>模块</h3>");
    if (m_modules.empty())
        html += QStringLiteral("<p>没有可用的模块。</p>");
    html += QStringLiteral("<ul>");
    for (const auto &m : m_modules) {
        // The three texts are put in by one arg() call, so a "%2" inside a module name stays as it
        // is. Chained calls would replace it.
        html += QStringLiteral("<li><b>%1</b> &nbsp; <span style='color:gray'>%2%3</span></li>")
                    .arg(htmlEscape(m->name), htmlEscape(m->library->fileName()),
                         m->library->isLoaded() ? QString() : QStringLiteral(" (未加载)"));
    }
    html += QStringLiteral("</ul><p>点击上方的模块按钮打开模块。</p>");
    if (!m_loadErrors.isEmpty()) {
        html += QStringLiteral("<h3 style='color:#B00020'>未能加载</h3><ul>");
        for (const QString &error : m_loadErrors)
            html += QStringLiteral("<li style='color:#B00020'>%1</li>").arg(htmlEscape(error));
        html += QStringLiteral("</ul>");
    }
    m_homeText->setText(html);
}
