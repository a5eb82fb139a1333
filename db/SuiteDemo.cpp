// Deterministic demo content of the suite database.
#include "db/SuiteDb.h"
#include "db/OperatorPasswords.h"

#include "db/SqliteUtil.h"
#include "db/SuiteSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace SuiteDb {

using detail::Database;
using detail::Statement;

namespace {

// Fills a new suite database with made-up operators, terminals, gates, rights and log rows, then
// puts it in place of the target file. createDemo checks the options, builds a side file in one
// transaction and renames it. One seeded Rng goes by reference through the fill functions, so an
// added, dropped or moved draw changes everything drawn after it. Operators come first because
// terminals, passwords, rights and log rows refer to their ids; the log also needs the terminals.
// Position in the operator list carries meaning: index 0 is the administrator, and indexes 1 to 4
// get fixed rights instead of random ones.
constexpr qint64 kDayMs = 86400000;
constexpr qint64 kFirstUserId = 100;       // operator ids 101.., shuffled against the numbers
constexpr qint64 kFirstTerminalId = 500;   // terminal ids 501.., shuffled against the numbers
constexpr qint64 kUnknownUserId = 8888;    // log rows of an operator that no longer exists
// Fills Terminal_ID in log rows that have no terminal to name, because that column is NOT NULL.
constexpr qint64 kUnknownTerminalId = 7777;

// mt19937 is specified bit for bit, so the content does not depend on the library.
class Rng
{
public:
    explicit Rng(quint32 seed) : m_gen(seed) {}
    // Returns 0 to n - 1. It takes a plain remainder because the algorithm of
    // std::uniform_int_distribution is left to the library and could give other values elsewhere.
    // For n = 0 it returns 0 without using up a draw.
    quint32 below(quint32 n) { return n == 0 ? 0 : static_cast<quint32>(m_gen() % n); }
    // Uses one draw whatever p is. 0 is never true and 100 is always true, as below(100) gives 0
    // to 99.
    bool percent(int p) { return below(100) < static_cast<quint32>(p); }
    template <typename T, size_t N>
    const T &pick(const std::array<T, N> &items) { return items[below(N)]; }
    // The vector must not be empty: below(0) gives 0 and items[0] would not exist. checkOptions
    // guarantees operators, and fillLog tests for an empty terminal list before it picks.
    template <typename T>
    const T &pick(const std::vector<T> &items) { return items[below(static_cast<quint32>(items.size()))]; }
    // Fisher-Yates shuffle of 0 to n - 1. It walks down from the last slot and swaps each with a
    // slot at or below it, so n = 3 draws below(3) and then below(2). n = 0 gives an empty vector.
    std::vector<int> permutation(int n)
    {
        std::vector<int> p(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            p[static_cast<size_t>(i)] = i;
        for (int i = n - 1; i > 0; --i)
            std::swap(p[static_cast<size_t>(i)], p[below(static_cast<quint32>(i + 1))]);
        return p;
    }

private:
    std::mt19937 m_gen;
};

// The attribute lets the compiler check the arguments against the format, which a variadic
// function cannot do itself. Pass c_str(), not a std::string.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would need, or a negative value on error. The
    // clamp turns 600 into the 511 bytes really held and -1 into an empty string. The cut counts
    // bytes, so it may split a UTF-8 character.
    return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

// The array size must match the list: missing entries would be null pointers, from which
// fillOperators would build a std::string.
const std::array<const char *, 48> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙", "胡", "朱", "高", "林",
    "何", "郭", "马", "罗", "梁", "宋", "郑", "谢", "韩", "唐", "冯", "于", "董", "萧", "程", "曹",
    "袁", "邓", "许", "傅", "沈", "曾", "彭", "吕", "苏", "卢", "蒋", "蔡", "贾", "丁", "魏", "欧阳"};
const std::array<const char *, 60> kGiven = {
    "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛", "明",
    "超", "秀", "霞", "平", "刚", "桂", "英", "华", "玉", "兰", "文", "辉", "建", "国", "志", "海",
    "晓", "红", "春", "梅", "鹏", "飞", "宇", "浩", "婷", "雪", "琳", "欣", "怡", "佳", "俊", "凯",
    "丹", "慧", "波", "斌", "宁", "颖", "思", "晨", "阳", "雨", "萍", "成"};

// The name goes into the terminal's display name and the code into its computer name.
struct Place { const char *name; const char *code; };
const std::array<Place, 8> kPlaces = {{{"东门", "DM"}, {"西门", "XM"}, {"南门", "NM"}, {"北门", "BM"},
                                       {"游客中心", "YKZX"}, {"索道站", "SDZ"}, {"停车场", "TCC"},
                                       {"观光车站", "GGCZ"}}};
const std::array<Place, 4> kDuties = {{{"售票", "SP"}, {"检票", "JP"}, {"验票", "YP"}, {"自助售票", "ZZ"}}};

// The price appears only in the log texts; Tbl_TicketType stores just the id and the name.
struct TicketType { const char *name; double price; };
// Position plus one becomes TicketType_ID, so reordering renumbers the types. The last entry is
// the one that operators 2 to 5 may not sell.
const std::array<TicketType, 7> kTicketTypes = {{{"成人票", 120}, {"儿童票", 60}, {"老人票", 60},
                                                 {"学生票", 80}, {"团体票", 100}, {"索道票", 80},
                                                 {"观光车票", 20}}};

// A level 1 right has an empty previous; a level 2 right names its level 1 parent there.
// Prc_UserOperationPopedom compares previous only for levels above 1.
struct OperationRight { const char *system; int level; const char *previous; const char *type; };
// Position plus one becomes OperationPopedom_ID, both where the rights are inserted and where they
// are granted.
const std::array<OperationRight, 15> kOperationRights = {{
    {"售票系统", 1, "", "售票管理"},     {"售票系统", 2, "售票管理", "售票"},
    {"售票系统", 2, "售票管理", "退票"}, {"售票系统", 2, "售票管理", "换票"},
    {"售票系统", 1, "", "报表管理"},     {"售票系统", 2, "报表管理", "售票日报表"},
    {"售票系统", 2, "报表管理", "交班报表"},
    {"检票系统", 1, "", "检票管理"},     {"检票系统", 2, "检票管理", "检票"},
    {"检票系统", 2, "检票管理", "补票"},
    {"管理系统", 1, "", "系统设置"},     {"管理系统", 2, "系统设置", "用户管理"},
    {"管理系统", 2, "系统设置", "参数设置"},
    {"管理系统", 1, "", "系统监控"},     {"管理系统", 2, "系统监控", "终端监控"}}};

// type is the one-based position in kQueryTypes. table is not stored with the query but repeated
// in each grant row, where Prc_PopedomQuery compares it.
struct QueryRight { int no; int type; const char *name; const char *table; };
const std::array<const char *, 3> kQueryTypes = {"售票查询", "财务查询", "系统查询"};
const std::array<QueryRight, 6> kQueryRights = {{{1, 1, "售票明细查询", "Tbl_TicketSale"},
                                                 {2, 1, "售票汇总查询", "Tbl_TicketSale"},
                                                 {3, 2, "收入日报查询", "Tbl_Income"},
                                                 {4, 2, "退款明细查询", "Tbl_Refund"},
                                                 {5, 3, "操作记录查询", "Tbl_OperationLog"},
                                                 {6, 3, "终端状态查询", "Tbl_Terminal"}}};

struct BasicRight { const char *code; const char *name; };
// Each slash in a code goes one level deeper, and a parent stands before its children.
const std::array<BasicRight, 12> kBasicRights = {{
    {"001", "售票管理"}, {"001/001", "售票"}, {"001/002", "退票"}, {"002", "检票管理"},
    {"002/001", "检票"}, {"003", "报表管理"}, {"003/001", "售票日报表"},
    {"004", "系统监控"}, {"004/001", "操作记录"}, {"004/002", "系统监控"},
    {"004/001/001", "查询"}, {"004/001/002", "数据导出"}}};

// number is the zero-padded SYSUser_NO that people see; id is the key the other tables refer to.
struct Operator { qint64 id; std::string number; std::string name; };
// userId is 0 when no operator is assigned. userValid is true only when userId was picked from the
// operator list, and fillLog relies on that when it looks the operator up.
struct Terminal { qint64 id; std::string ip; std::string computer; qint64 userId; bool userValid; };

// Runs before any file is touched and throws std::invalid_argument at the first value out of
// range. The limit of 9999 operators keeps the "%04d" numbers at four digits. Zero terminals are
// allowed; the log rows then all carry the unknown terminal id.
void checkOptions(const DemoOptions &o)
{
    auto bad = [](const char *text) { throw std::invalid_argument(text); };
    if (o.operators < 5 || o.operators > 9999)
        bad("operators must lie between 5 and 9999");
    if (o.terminals < 0 || o.terminals > 9999)
        bad("terminals must lie between 0 and 9999");
    if (o.logRows < 0)
        bad("log rows must not be negative");
    if (o.logDays < 1 || o.logDays > 3650)
        bad("days must lie between 1 and 3650");
    if (!o.now.isValid())
        bad("the reference time is not valid");
}

// Recognises the database by the suite_procedures table that createTables makes. A std::exception
// while opening or querying counts as no, so createDemo refuses to replace a file it cannot read
// this way.
bool isSuiteDatabase(const QString &file)
{
    try {
        Database db(file, false);
        return db.scalar(QStringLiteral(
                   "select count(*) from sqlite_master where type = 'table' and name = 'suite_procedures'")) == 1;
    } catch (const std::exception &) {
        return false;
    }
}

// Returns the operators in number order, so ops[i] has number i + 1. fillDemoPasswords and
// fillPermissions depend on that order to match operators with the demo logins.
std::vector<Operator> fillOperators(Database &db, Rng &rng, int count)
{
    const QList<DemoLogin> logins = demoLogins();
    const std::vector<int> perm = rng.permutation(count);
    Statement insert(db, QStringLiteral(
        "INSERT INTO Tbl_SYSUser (SYSUser_ID, SYSUser_NO, SYSUser_Name, SYSUser_Login, sysuser_logged, SYSUser_Flag) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    std::vector<Operator> result;
    QSet<QByteArray> names;
    for (int i = 1; i <= count; ++i) {
        Operator op;
        // Ids are unique but say nothing about the number: if perm holds 7 for i = 1, operator
        // 0001 gets id 108.
        op.id = kFirstUserId + 1 + perm[static_cast<size_t>(i - 1)];
        op.number = fmt("%04d", i);
        if (i == 1) {
            op.name = "系统管理员";
        } else {
            // Draws again until the name is new. The lists allow 48 * (60 + 60 * 60) = 175680
            // names, far more than the 9999 operators at most, so the loop ends.
            do {
                op.name = std::string(rng.pick(kSurnames)) + rng.pick(kGiven);
                if (rng.percent(60))
                    op.name += rng.pick(kGiven);
            } while (names.contains(QByteArray::fromStdString(op.name)));
        }
        names.insert(QByteArray::fromStdString(op.name));
        // The first operators take the login names of demoLogins() in order. Those after the list
        // are named by number, such as op0123 for operator 123.
        const std::string login = i <= logins.size() ? logins[i - 1].login.toStdString() : fmt("op%04d", i);
        insert.bind(1, op.id).bind(2, op.number).bind(3, op.name).bind(4, login);
        // On line, off line and other states; the first two logins are fixed.
        if (i == 1)
            insert.bind(5, qint64(1));
        else if (i == 2 || i % 10 == 6)
            insert.bind(5, qint64(0));
        else if (i % 10 == 7)
            insert.bind(5, qint64(2));
        else if (i % 29 == 8)
            insert.bindNull(5);
        else
            insert.bind(5, qint64(rng.percent(45) ? 1 : 0));
        // Disables operators 17, 34, 51 and so on. The stored procedures answer 0 for them
        // whatever rights they were given.
        insert.bind(6, qint64(i > 5 && i % 17 == 0 ? 0 : 1));
        insert.run();
        result.push_back(op);
    }
    return result;
}

// The demo logins' public passwords (each login's name) and the mark the host tells the demo by.
void fillDemoPasswords(Database &db, const std::vector<Operator> &ops, quint32 seed)
{
    // The table name is put in as text because SQL parameters can stand for values but not for
    // table names.
    Statement insert(db, QStringLiteral("INSERT INTO %1 (SYSUser_ID, Password_Hash) VALUES (?1, ?2)")
                             .arg(QLatin1String(OperatorPasswords::kTable)));
    const QList<DemoLogin> logins = demoLogins();
    // Pairs login i with ops[i], so ops must be at least as long as the login list and still in
    // the order fillOperators returned.
    for (qsizetype i = 0; i < logins.size(); ++i) {
        // Each login passes its own number to demoHash: a seed of 42 gives 42, 43, 44 and so on.
        // No draw is taken from the Rng.
        insert.bind(1, ops[static_cast<size_t>(i)].id)
            .bind(2, OperatorPasswords::demoHash(logins[i].login, seed + static_cast<quint32>(i)));
        insert.run();
    }
}

// Picks operator ids from ops, so the operators must exist first. One operator can be assigned to
// several terminals. The returned list keeps what fillLog copies into its rows.
std::vector<Terminal> fillTerminals(Database &db, Rng &rng, int count, const std::vector<Operator> &ops)
{
    const std::vector<int> perm = rng.permutation(count);
    Statement insert(db, QStringLiteral(
        "INSERT INTO Tbl_Terminal (Terminal_ID, Terminal_NO, Terminal_Name, terminal_flag, SYSUser_ID) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    std::vector<Terminal> result;
    for (int i = 1; i <= count; ++i) {
        // The place changes with each terminal and the duty after every 8: terminal 1 is 东门售票,
        // terminal 9 is 东门检票, and the pairs repeat after 32.
        const Place &place = kPlaces[static_cast<size_t>((i - 1) % kPlaces.size())];
        const Place &duty = kDuties[static_cast<size_t>(((i - 1) / kPlaces.size()) % kDuties.size())];
        Terminal t;
        t.id = kFirstTerminalId + 1 + perm[static_cast<size_t>(i - 1)];
        // The last part runs from 11 to 210 and the third part goes up by one after 200 terminals,
        // so terminal 201 starts again at 11 and no two terminals share an IP.
        t.ip = fmt("192.168.%d.%d", 10 + (i - 1) / 200, 11 + (i - 1) % 200);
        // i % 100 keeps the suffix at two digits, so the computer name is no unique key: terminals
        // 1 and 801 are both DM-SP01.
        t.computer = fmt("%s-%s%02d", place.code, duty.code, i % 100);
        insert.bind(1, t.id).bind(2, fmt("T%03d", i)).bind(3, fmt("%s%s%02d", place.name, duty.name, i));
        if (i % 10 == 3)
            insert.bind(4, qint64(2));          // not monitored
        else if (i % 20 == 7)
            insert.bindNull(4);
        else
            insert.bind(4, qint64(rng.percent(85) ? 1 : 0));
        t.userValid = false;
        // Numbers ending in 5 get NULL, and 9, 34, 59 and so on get an id that was not picked from
        // ops. Both leave userValid false, so fillLog does not search for their operator.
        if (i % 10 == 5) {
            insert.bindNull(5);                 // no operator assigned
            t.userId = 0;
        } else if (i % 25 == 9) {
            t.userId = 9000 + i;                // operator since removed
            insert.bind(5, t.userId);
        } else {
            t.userId = rng.pick(ops).id;
            t.userValid = true;
            insert.bind(5, t.userId);
        }
        insert.run();
        result.push_back(t);
    }
    return result;
}

// Builds a tree of four levels: area, entrance, channel, gate. Each level appends two digits to
// its parent's number, as in 01, 0102, 010201, 01020102, which fills the VARCHAR(8) column. An
// entrance makes 1 + 2 + 4 = 7 rows, so an area has 15 or 22.
void fillGates(Database &db, Rng &rng)
{
    static const std::array<const char *, 4> areas = {"东区", "西区", "南区", "北区"};
    static const std::array<const char *, 4> ordinals = {"一", "二", "三", "四"};
    Statement insert(db, QStringLiteral(
        "INSERT INTO Tbl_CardGate (CardGate_NO, CardGate_Level, CardGate_Name) VALUES (?1, ?2, ?3)"));
    auto add = [&insert](const std::string &no, int level, const std::string &name) {
        insert.bind(1, no).bind(2, qint64(level)).bind(3, name);
        insert.run();
    };
    for (size_t a = 0; a < areas.size(); ++a) {
        const std::string areaNo = fmt("%02d", int(a + 1));
        add(areaNo, 1, std::string(areas[a]) + "景区");
        // Gives 2 or 3 entrances. ordinals has four entries, which is the upper limit here, and
        // logContent counts on at least two entrances in each area.
        const int entrances = 2 + int(rng.below(2));
        for (int e = 0; e < entrances; ++e) {
            const std::string entranceNo = areaNo + fmt("%02d", e + 1);
            const std::string entrance = std::string(areas[a]) + ordinals[size_t(e)] + "号入口";
            add(entranceNo, 2, entrance);
            for (int c = 0; c < 2; ++c) {
                const std::string channelNo = entranceNo + fmt("%02d", c + 1);
                add(channelNo, 3, entrance + ordinals[size_t(c)] + "号通道");
                for (int g = 0; g < 2; ++g)
                    add(channelNo + fmt("%02d", g + 1), 4, fmt("闸机%s%02d", channelNo.c_str(), g + 1));
            }
        }
    }
}

// Writes each catalogue of rights and then the grants that refer to it by number. The random draws
// are spread over the grant loops, so the order of these blocks is part of the result.
void fillPermissions(Database &db, Rng &rng, const std::vector<Operator> &ops)
{
    const QList<DemoLogin> logins = demoLogins();

    Statement basic(db, QStringLiteral("INSERT INTO Tbl_BasicPopedom VALUES (?1, ?2)"));
    for (const BasicRight &r : kBasicRights) {
        basic.bind(1, std::string_view(r.code)).bind(2, std::string_view(r.name));
        basic.run();
    }
    // OR IGNORE drops a repeated pair. A demo login whose own rights list already holds 001 or
    // 001/001 would otherwise violate the primary key when both are added below.
    Statement grant(db, QStringLiteral("INSERT OR IGNORE INTO Tbl_SYSUserPopedom VALUES (?1, ?2)"));
    auto grantCode = [&grant](qint64 id, const QString &code) {
        grant.bind(1, id).bind(2, code);
        grant.run();
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const qint64 id = ops[i].id;
        if (i < size_t(logins.size())) {
            for (const QString &code : logins[int(i)].rights)
                grantCode(id, code);
            grantCode(id, QStringLiteral("001"));
            grantCode(id, QStringLiteral("001/001"));
            continue;
        }
        // Operators beyond the demo logins get their role from their position: index 9 monitors,
        // 10 sells tickets, 11 works the gates. Only the ticket office role uses a draw.
        switch (i % 3) {
        case 0:   // monitor only
            grantCode(id, QStringLiteral("004"));
            grantCode(id, QStringLiteral("004/002"));
            break;
        case 1:   // ticket office
            grantCode(id, QStringLiteral("001"));
            grantCode(id, QStringLiteral("001/001"));
            if (rng.percent(50))
                grantCode(id, QStringLiteral("001/002"));
            break;
        default:  // gates
            grantCode(id, QStringLiteral("002"));
            grantCode(id, QStringLiteral("002/001"));
            break;
        }
    }

    // Query rights.
    Statement qtype(db, QStringLiteral("INSERT INTO Tbl_PopedomQueryType VALUES (?1, ?2)"));
    for (size_t i = 0; i < kQueryTypes.size(); ++i) {
        qtype.bind(1, qint64(i + 1)).bind(2, std::string_view(kQueryTypes[i]));
        qtype.run();
    }
    Statement qlevel(db, QStringLiteral("INSERT INTO Tbl_PopedomQueryLevel VALUES (?1, ?2, ?3)"));
    for (const QueryRight &q : kQueryRights) {
        qlevel.bind(1, qint64(q.no)).bind(2, qint64(q.type)).bind(3, std::string_view(q.name));
        qlevel.run();
    }
    Statement qgrant(db, QStringLiteral("INSERT OR IGNORE INTO Tbl_SYSUserPopedomQuery VALUES (?1, ?2, ?3, ?4)"));
    for (size_t i = 0; i < ops.size(); ++i) {
        for (const QueryRight &q : kQueryRights) {
            // The administrator gets all queries, and indexes 1 to 4 get numbers 5 and 6 without a
            // draw. The rest get each query with a chance of 40 %.
            const bool query = i == 0 || (i < 5 ? q.no >= 5 : rng.percent(40));
            // Export needs the query right first, so for random operators it comes to 30 % of 40
            // %, about 12 %. It is stored as a second row with its own Operation_Type.
            const bool exportAllowed = i == 0 || (i >= 5 && query && rng.percent(30));
            if (query) {
                qgrant.bind(1, ops[i].id).bind(2, qint64(q.no)).bind(3, std::string_view(q.table)).bind(4, std::string_view("查询"));
                qgrant.run();
            }
            if (exportAllowed) {
                qgrant.bind(1, ops[i].id).bind(2, qint64(q.no)).bind(3, std::string_view(q.table)).bind(4, std::string_view("导出"));
                qgrant.run();
            }
        }
    }

    // Ticket types and ticket operations.
    Statement ticket(db, QStringLiteral("INSERT INTO Tbl_TicketType VALUES (?1, ?2)"));
    for (size_t i = 0; i < kTicketTypes.size(); ++i) {
        ticket.bind(1, qint64(i + 1)).bind(2, std::string_view(kTicketTypes[i].name));
        ticket.run();
    }
    Statement tgrant(db, QStringLiteral("INSERT OR IGNORE INTO Tbl_TicketOperationPopedom VALUES (?1, ?2, ?3, ?4)"));
    Statement sellable(db, QStringLiteral("INSERT OR IGNORE INTO Tbl_SYSUserTicketType VALUES (?1, ?2)"));
    static const std::array<const char *, 3> ticketOps = {"售票", "退票", "换票"};
    for (size_t i = 0; i < ops.size(); ++i) {
        for (size_t t = 0; t < kTicketTypes.size(); ++t) {
            // Admin: everything. Demo logins 2..5: every type but the last, no combined tickets.
            const bool all = i == 0;
            const bool typeAllowed = all || (i < 5 ? t + 1 < kTicketTypes.size() : rng.percent(60));
            if (!typeAllowed)
                continue;
            // Prc_UserOperationPopedom reads this table and answers -1 when the ticket type asked
            // for is missing here.
            sellable.bind(1, ops[i].id).bind(2, qint64(t + 1));
            sellable.run();
            for (const char *op : ticketOps) {
                // Whoever may use a ticket type may sell it. Refund and exchange go to the
                // administrator and, with 30 % each, to operators from index 5 on. The string_view
                // makes the comparison one of text, not of pointers.
                if (!all && std::string_view(op) != "售票" && (i < 5 || !rng.percent(30)))
                    continue;
                tgrant.bind(1, ops[i].id).bind(2, qint64(t + 1)).bind(3, std::string_view(op));
                tgrant.bind(4, qint64(all || (i >= 5 && rng.percent(20)) ? 1 : 0));
                tgrant.run();
            }
        }
    }

    // Operation rights of the suite's systems.
    Statement oright(db, QStringLiteral("INSERT INTO Tbl_OperationPopedom VALUES (?1, ?2, ?3, ?4, ?5)"));
    // r + 1 must stay the id here and in the grant loop below, or grants would point at other
    // rights.
    for (size_t r = 0; r < kOperationRights.size(); ++r) {
        const OperationRight &o = kOperationRights[r];
        oright.bind(1, qint64(r + 1)).bind(2, std::string_view(o.system)).bind(3, qint64(o.level));
        oright.bind(4, std::string_view(o.previous)).bind(5, std::string_view(o.type));
        oright.run();
    }
    Statement ogrant(db, QStringLiteral("INSERT OR IGNORE INTO Tbl_SYSUserOperationPopedom VALUES (?1, ?2)"));
    for (size_t i = 0; i < ops.size(); ++i) {
        for (size_t r = 0; r < kOperationRights.size(); ++r) {
            // As a string_view the system name is compared by its text. Random operators draw for
            // each right separately, so they may hold a level 2 right without its parent.
            const std::string_view system = kOperationRights[r].system;
            // Demo logins 2..5 hold the ticket-office rights; the others a random share.
            const bool granted = i == 0 || (i < 5 ? system == "售票系统" : rng.percent(35));
            if (!granted)
                continue;
            ogrant.bind(1, ops[i].id).bind(2, qint64(r + 1));
            ogrant.run();
        }
    }
}

// Local calendar time as milliseconds since the Julian day epoch: no time-zone work per row.
qint64 naiveMs(const QDate &date, qint64 msOfDay)
{
    // fillLog takes this apart again: dividing by kDayMs gives the day and the remainder the time
    // of day.
    return date.toJulianDay() * kDayMs + msOfDay;
}

// Draws a day evenly and an hour by weight, and drops times outside the window until logRows are
// found. It ends because the window spans at least a whole day and no hour has weight 0. The
// result is sorted.
std::vector<qint64> logTimes(Rng &rng, const DemoOptions &o)
{
    static const std::array<int, 24> hourWeight = {1, 1, 1, 1, 1, 2, 4, 10, 30, 40, 40, 35,
                                                   25, 30, 35, 35, 30, 25, 15, 8, 4, 2, 1, 1};
    int total = 0;
    for (int w : hourWeight)
        total += w;
    const qint64 last = naiveMs(o.now.date(), o.now.time().msecsSinceStartOfDay());
    const qint64 first = last - qint64(o.logDays) * kDayMs;
    const qint64 today = o.now.date().toJulianDay();
    std::vector<qint64> times;
    times.reserve(static_cast<size_t>(o.logRows));
    while (times.size() < static_cast<size_t>(o.logRows)) {
        // A window of logDays times 24 hours touches logDays + 1 calendar days: one day back from
        // 15:00 covers parts of today and yesterday.
        const qint64 day = today - rng.below(static_cast<quint32>(o.logDays + 1));
        int pick = int(rng.below(quint32(total)));
        int hour = 0;
        // Subtracts weights until the rest fits the current hour. Hours 0 to 7 add up to 21, so a
        // pick of 20 ends at hour 7 and 21 at hour 8. The pick is below the total, so hour stays
        // within 23.
        while (pick >= hourWeight[size_t(hour)])
            pick -= hourWeight[size_t(hour++)];
        const qint64 t = day * kDayMs + qint64(hour) * 3600000 + rng.below(3600000);
        if (t >= first && t <= last)
            times.push_back(t);
    }
    // Rows go in by time, so the autoincrement ids rise with it, and fillLog can format each date
    // once.
    std::sort(times.begin(), times.end());
    return times;
}

struct LogTemplate { const char *type; int weight; };
// The weights add up to 99, so 售票 has a share of 40 in 99. Each type but 数据备份 has its own branch
// in logContent; a new type without one would get the backup text.
const std::array<LogTemplate, 13> kLogTypes = {{{"售票", 40}, {"检票", 18}, {"登录系统", 8},
                                                {"退出系统", 7}, {"退票", 6}, {"打印报表", 6},
                                                {"交班", 4}, {"换票", 3}, {"系统监控", 2},
                                                {"操作记录查询", 2}, {"修改密码", 1},
                                                {"参数设置", 1}, {"数据备份", 1}}};

// date must start with yyyy-MM-dd. The number is those eight digits plus eight random ones, and
// nothing checks it for repeats.
std::string ticketNo(Rng &rng, const std::string &date)
{
    std::string digits = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
    return digits + fmt("%08u", rng.below(100000000));
}

// date is the full time stamp from fillLog; only its first ten characters are used.
std::string logContent(Rng &rng, const std::string &type, const std::string &date,
                       const Operator &op)
{
    // Drawn for every type, even where the text names no ticket. Moving it into the branches would
    // shift all later draws.
    const TicketType &tt = rng.pick(kTicketTypes);
    if (type == "售票") {
        const int n = 1 + int(rng.below(6));
        return fmt("售出%s %d 张，金额 %.2f 元，票号 %s", tt.name, n, tt.price * n, ticketNo(rng, date).c_str());
    }
    // These ranges name only gates that fillGates makes in every area: area 1 to 4, then 1 or 2
    // for entrance, channel and gate.
    if (type == "检票")
        return fmt("检票通过，闸机 %02u%02u%02u%02u，票号 %s", 1 + rng.below(4), 1 + rng.below(2),
                   1 + rng.below(2), 1 + rng.below(2), ticketNo(rng, date).c_str());
    if (type == "登录系统")
        return fmt("操作员 %s(%s) 登录系统", op.number.c_str(), op.name.c_str());
    if (type == "退出系统")
        return fmt("操作员 %s(%s) 退出系统", op.number.c_str(), op.name.c_str());
    if (type == "退票") {
        const int n = 1 + int(rng.below(3));
        return fmt("退%s %d 张，退款 %.2f 元，票号 %s", tt.name, n, tt.price * n, ticketNo(rng, date).c_str());
    }
    if (type == "打印报表") {
        static const std::array<const char *, 4> reports = {"售票日报表", "检票统计表", "收入汇总表", "操作员交班表"};
        return fmt("打印%s %s", rng.pick(reports), date.substr(0, 10).c_str());
    }
    if (type == "交班")
        return fmt("交班，现金 %.2f 元，共售票 %u 张", 100.0 * (5 + rng.below(200)), 5 + rng.below(300));
    if (type == "换票") {
        const TicketType &other = rng.pick(kTicketTypes);
        return fmt("%s 换为 %s，票号 %s", tt.name, other.name, ticketNo(rng, date).c_str());
    }
    if (type == "系统监控")
        return "查看终端状态";
    if (type == "操作记录查询")
        return fmt("查询 %s 的操作记录", date.substr(0, 10).c_str());
    if (type == "修改密码")
        return "修改本人登录密码";
    if (type == "参数设置")
        return fmt("修改票种名称 '%s' 为 '%s(新)'", tt.name, tt.name);
    return fmt("备份数据库到 D:\\Backup\\suite_%s.bak", (date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2)).c_str());
}

void fillLog(Database &db, Rng &rng, const DemoOptions &o, const std::vector<Operator> &ops,
             const std::vector<Terminal> &terminals)
{
    const std::vector<qint64> times = logTimes(rng, o);
    // Repeats each type as often as its weight, so an even pick from the table gives the weighted
    // choice.
    std::vector<const char *> typeTable;
    for (const LogTemplate &t : kLogTypes)
        typeTable.insert(typeTable.end(), size_t(t.weight), t.type);

    Statement insert(db, QStringLiteral(
        "INSERT INTO Tbl_OperationLog (SYSUser_ID, OperationLog_Time, Terminal_ID, OperationLog_Type, "
        "OperationLog_Content, OperationLog_ComputerIP, OperationLog_ComputerName) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    const Operator unknownOperator{kUnknownUserId, "9999", "已删除"};
    qint64 cachedDay = -1;
    std::string dayText;
    for (const qint64 t : times) {
        const qint64 day = t / kDayMs;
        // The times are sorted, so the date text is made once per day and not once per row.
        if (day != cachedDay) {
            cachedDay = day;
            dayText = QDate::fromJulianDay(day).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        }
        const qint64 ms = t % kDayMs;
        // Whole seconds without a fraction, as getdate() writes them: text comparison with
        // "... 23:59:59" then includes the row.
        std::string stamp = dayText + fmt(" %02d:%02d:%02d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60));
        // 34200000 ms becomes " 09:30:00" and 34200005 ms becomes " 09:30:00.005".
        if (ms % 1000 != 0)
            stamp += fmt(".%03d", int(ms % 1000));

        // Which terminal and operator; a few rows name ones that no longer exist.
        const Terminal *terminal = terminals.empty() || (rng.percent(1) && rng.percent(40))
                                       ? nullptr : &rng.pick(terminals);
        const Operator *op = nullptr;
        // percent() takes whole numbers, so 1 % of 40 % is how 0.4 % is reached, about 4 rows in
        // 1000. The find_if result is used without a check because userValid means the id came
        // from ops.
        if (rng.percent(1) && rng.percent(40))
            op = &unknownOperator;
        else if (terminal && terminal->userValid && rng.percent(70))
            op = &*std::find_if(ops.begin(), ops.end(), [terminal](const Operator &x) { return x.id == terminal->userId; });
        else
            op = &rng.pick(ops);

        const std::string type = rng.pick(typeTable);
        insert.bind(1, op->id).bind(2, stamp);
        if (terminal) {
            insert.bind(3, terminal->id).bind(6, terminal->ip).bind(7, terminal->computer);
        } else {
            insert.bind(3, kUnknownTerminalId);
            insert.bind(6, fmt("10.0.%u.%u", rng.below(256), 1 + rng.below(254)));
            insert.bind(7, std::string_view("OLD-PC"));
        }
        insert.bind(4, type).bind(5, logContent(rng, type, stamp, *op));
        insert.run();
    }
}

} // namespace

// Throws std::invalid_argument for bad options or an empty name and std::runtime_error for a file
// it will not replace. Errors from the build are passed on after the side file is removed.
void createDemo(const QString &file, const DemoOptions &options)
{
    checkOptions(options);
    if (file.isEmpty())
        throw std::invalid_argument("createDemo: no database file given");
    if (QFileInfo::exists(file) && !isSuiteDatabase(file))
        throw std::runtime_error(
            QStringLiteral("%1 exists and is not a suite database; not replaced").arg(file).toStdString());

    // The side file lies in the same directory, so the rename stays within one file system, and
    // the process id keeps two processes from sharing it.
    const QString building = file + QStringLiteral(".building-%1").arg(::getpid());
    QFile::remove(building);
    try {
        {
            // The inner block ends the life of db before the file is moved.
            Database db(building, true);
            // Memory journal and no syncing trade crash protection for speed. That is acceptable
            // as an unfinished side file is never moved into place.
            db.exec("PRAGMA journal_mode=MEMORY");
            db.exec("PRAGMA synchronous=OFF");
            // A negative size counts in KiB, so this is 64 MiB.
            db.exec("PRAGMA cache_size=-65536");
            // Without one transaction around the fill, SQLite would commit each insert separately,
            // which is far slower.
            db.exec("BEGIN");
            detail::createTables(db);
            Rng rng(options.seed);
            const std::vector<Operator> ops = fillOperators(db, rng, options.operators);
            fillDemoPasswords(db, ops, options.seed);
            const std::vector<Terminal> terminals = fillTerminals(db, rng, options.terminals, ops);
            fillGates(db, rng);
            fillPermissions(db, rng, ops);
            fillLog(db, rng, options, ops, terminals);
            detail::createIndexes(db);
            db.exec("COMMIT");
            // Gathers the planner's statistics, so it has to follow the filling and the indexes.
            db.exec("ANALYZE");
            // SQLite cannot switch to WAL inside a transaction, so this follows COMMIT. The mode
            // is stored in the file and holds for later connections.
            db.exec("PRAGMA journal_mode=WAL");
        }
        // A stale journal of the replaced database must not be applied to the new one.
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            QFile::remove(file + QLatin1String(suffix));
        // POSIX rename replaces an existing target in one step, whereas QFile::rename refuses when
        // the target exists.
        if (std::rename(QFile::encodeName(building).constData(), QFile::encodeName(file).constData()) != 0)
            throw std::runtime_error(QStringLiteral("cannot move %1 to %2: %3")
                                         .arg(building, file, QString::fromLocal8Bit(std::strerror(errno)))
                                         .toStdString());
    } catch (...) {
        // The empty suffix removes the side file itself, the others the files SQLite may have left
        // beside it.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(building + QLatin1String(suffix));
        throw;
    }
}

} // namespace SuiteDb
