/*
 * Keeps session values in public fields and offers the operations that work beside them, with the
 * picture-button handlers static. The connection methods pass their arguments straight on to
 * ConnectionSettings, while AnalyzeDBPath takes a connection string apart into reference
 * parameters. Some methods take a pointer by reference: DisPlayThreeLeveForm uses this to hand
 * back a form it created, or to null one that freed itself. EncrypMDB, UncrypMDB and IsSystemMDB
 * work as a set on the first 16 bytes of a file.
 */
#pragma once
// The suite's shared toolbox: station and operator identity, connection settings,
// data-set guard, permission procedures, operation-log writer, UDP notices, value
// utilities, gate tree, masked modal display and picture-button styling.
//
// Implemented across Public_U*.cpp, one file per concern.

#include "runtime/strings/SuiteString.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Forward declarations are enough here because the class uses these types only through pointers
// and references; a unit that calls into them includes the full header itself.
class QObject;
class QWidget;
class TADOConnection;
class TADOQuery;
class TADOStoredProc;
class TIdUDPServer;
class TRzCheckTree;
class TRzPageControl;
class TDBGridEh;
class TImage;
class TStrings;

// A form class for DisPlayThreeLeveForm: creates a form with the given owner.
using TFormClass = std::function<QWidget *(QWidget *owner)>;

class TPublicClass
{
public:
    // Fields, in declaration order; all start as 0, empty or false.
    std::u16string PublicDBPath;
    UnicodeString g_ComputerName;
    AnsiString g_ComputerIp;
    int32_t g_TerminalNo = 0;
    int32_t g_LanguageNo = 0;
    UnicodeString g_ManageNo;
    UnicodeString g_TerminalCode;
    int32_t g_TerminalID = 0;
    int32_t g_SysuserID = 0;
    UnicodeString g_SysuserNo;
    UnicodeString g_SysuserName;
    int16_t g_Sysuserlogin_Flag = 0;
    int16_t g_System_Flag = 0;
    int16_t g_finger_Flag = 0;
    int16_t g_ReturnFlag = 0;
    int16_t g_user_Flag = 0;
    int16_t g_checkFinger_Flag = 0;
    int16_t g_LoginModel_Flag = 0;
    int16_t g_SYSUserLogged = 0;
    bool g_LogSuccess = false;
    int16_t g_MessageFlage = 0;
    UnicodeString g_UserUsbKeyNO;
    int16_t g_UserUsbKeyFlag = 0;
    bool g_WarningFlag = false;
    bool g_PeriodFlag = false;
    bool g_StockFlag = false;
    bool g_ClientFlag = false;
    int32_t g_UserUsbKeyID = 0;
    std::vector<std::vector<int32_t>> Activity_ADODataSet_Test;

    // Members, in declaration order.
    void SetSysDateTime();
    bool JudeInteger(const QString &sText);
    bool TicketNamePopedom(const QString &sOperationType, const QString &sTicketType_Name,
                           int16_t iTicketComLst, int64_t TicketID);
    bool UserQueryPopedom(const QString &sTableName, const QString &sOperationType,
                          const QString &sPopQuery_Name, int32_t iPopQuery_NO);
    bool UserOperationPopedom(int16_t iLevel, int16_t iTicket, const QString &sSystemName,
                              int32_t sUserID, const QString &sPopedomPreviousType_Name,
                              const QString &sPopedomType_Name, bool IfLogin);
    QString ShowWeek(double DateData);
    double FloatRoundTwo(double Float);
    // Follows /proc/self/exe, then appends ".." and cuts at the last "/" twice.
    // "/opt/suite/bin/app" becomes "/opt/suite/bin", then "/opt/suite", and is returned as
    // "/opt/suite/".
    QString GetFilePath();
    QString GetDBPath(const QString &Key);
    QString ADOEncrypt(const QString &APassWord);
    QString ADOUnEncrypt(const QString &Str_Hex);
    bool SQLServerList(TStrings *AList, uint32_t SQLOrWinType, const char16_t *pwcServerName,
                       const char16_t *pwcDomain);
    bool GetDataBase(TStrings *AList, const QString &ServerName, const QString &DataBaseUser,
                     const QString &DataBasePassword, TADOConnection *&TempADOCon,
                     TADOStoredProc *&TempADOsp);
    bool TestDataBase(const QString &DBName, const QString &ServerName,
                      const QString &DataBaseUser, const QString &DataBasePassword,
                      TADOConnection *&TempADOCon);
    bool SaveDataBase(const QString &DBName, const QString &ServerName,
                      const QString &DataBaseUser, const QString &DataBasePassword,
                      const QString &key, TADOConnection *&TempADOCon);
    bool SendUdpMessage(TIdUDPServer *&AUDpServer, int16_t Sendtype, int32_t ReceiveCport,
                        const QString &SendComputerName, const QString &SendCurrentUserNo,
                        int32_t SendTerminalNo, const QString &SendMessageTitle,
                        int16_t ReceiveMessageType, const QString &ReceiveComputerName,
                        int32_t ReceiveTerminalNo, const QString &ReceiveUserNo,
                        int16_t SendMessageType, const QString &SendMessageContent);
    void GetComputerName(AnsiString &AComputerName, AnsiString &AComputerIp);
    QString DecimalToThirtySix(int64_t TenDataType);
    int64_t ThirtySixToDecimal(const QByteArray &ThirtySixData);
    QDateTime GetDate();
    void InsertOperationLog(const QString &OperationLogType, const QString &OperationLogContent);
    bool DataSetTest(TADOQuery *FadoQry, const QString &Test_Type);
    int64_t GetPopQueryNo(const QString &PopQuery_Name, const QString &PopQueryType_Name);
    int GetFieldNameFromTitleName(TDBGridEh *FSortGrid, const QString &FTitleName);
    // Tries to terminate each process in one snapshot that matches the name. The result is 1 or 0
    // for the last match, and 0 when nothing matches.
    int32_t KillTask(const QString &ExeFileName);
    // Blocks until the form closes. A null Form is first created through TCForm with the main form
    // as owner, and an existing one is shown again. False means that no form could be created.
    // Afterwards Form is null if the form was destroyed on closing, so test it before using it
    // again.
    bool DisPlayThreeLeveForm(QWidget *&Form, const TFormClass &TCForm);
    // An empty ConString leaves the four outputs untouched; otherwise all four are assigned, with
    // empty text where a marker is missing or the end marker comes before the start. The order of
    // the parts matters, since each value ends at the name of the next: "User ID=sa;Initial
    // Catalog=Shop" gives the user "sa" because ";Initial Catalog=" follows it.
    void AnalyzeDBPath(const QString &ConString, QString &FSourceName, QString &FDataBaseName,
                       QString &FUserName, QString &FPassword);
    // Overwrites the 16-byte header in place and leaves the rest of the file unchanged. The old
    // header is not looked at, so the caller must pass a Jet file. A path that is not a regular
    // file is ignored; one that cannot be opened for writing throws.
    void EncrypMDB(const QString &filename);
    // Puts the standard Jet header back, again without checking what was there; IsSystemMDB tells
    // beforehand whether the file carries the hidden marker.
    void UncrypMDB(const QString &filename);
    // True only when the first 16 bytes equal the marker written by EncrypMDB. A missing or
    // shorter file gives false, but one that cannot be opened throws.
    bool IsSystemMDB(const QString &filename);
    bool ValidatePID(const QString &APID);
    // The text "-1" alone ticks every gate; otherwise sGateCode holds gate codes, and a code
    // followed by "-1" also covers the gates below it.
    void AddGateCheckTree(TRzCheckTree *&rzCheckTree, const QString &sGateCode);
    void ExecSqlString(TADOQuery *&Table, const QString &SqlStr, int16_t iExec);
    // Picture-button styling: class-level, usable without a toolbox object.
    static void MouseLeaveEventStyle(QObject *Sender, const QString &ImageStyle);
    static void MouseEnterEventStyle(QObject *Sender, const QString &ImageStyle);
    static void StatusMouseLeaveEventStyle(QObject *Sender, TImage *Image, const QString &ImageStyle);
    static void StatusMouseEnterEventStyle(QObject *Sender, TImage *Image, const QString &ImageStyle);
    static void MouseClickEventStyle(QObject *Sender, TRzPageControl *ActivePageControl,
                                     TImage *&Image, QWidget *FForm, const QString &ImageStyle);
    QString GetSysUserName(int32_t iSYSUser_ID);

private:
    // Left incomplete here; a reference parameter needs no more, so its members can change without
    // touching this header.
    struct GuardRun;
    bool dataSetTestRun(TADOQuery *query, const QString &testType, int depth, GuardRun &run);
};

// Check character of an 18-character resident identity number.
QChar CalcPIDCheckChar(const QString &pid);

// The module's one toolbox object, or null (see the operation-log frame).
extern TPublicClass *PublicClass;
