/*
 * Hashes and checks login passwords through libsodium and builds the SQL for the two tables,
 * without running it. Hashes travel as text that carries its own salt and limits, so verify needs
 * only that text and the password. Functions that call the hashing routines first pass through
 * startSodium.
 */
#include "db/OperatorPasswords.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace OperatorPasswords {

namespace {

// sodium_init returns 1 when the library is already initialised, so repeated calls are harmless
// and only a negative result is a failure.
void startSodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

} // namespace

QString createTableStatement()
{
    return QStringLiteral("CREATE TABLE %1 (SYSUser_ID integer NOT NULL PRIMARY KEY, "
                          "Password_Hash varchar(255) NOT NULL)")
        .arg(QLatin1String(kTable));
}

QString createFailureTableStatement(const QString &timeType)
{
    // The type name enters the SQL as it stands, so it must be a plain type name chosen by the
    // program.
    return QStringLiteral("CREATE TABLE %1 (SYSUser_ID integer NOT NULL, Station varchar(64) NOT NULL, "
                          "Failures integer NOT NULL, Last_Failure %2 NOT NULL, PRIMARY KEY (SYSUser_ID, Station))")
        .arg(QLatin1String(kFailureTable), timeType);
}

QString hash(const QString &password)
{
    startSodium();
    const QByteArray utf8 = password.toUtf8();
    // The size includes the terminating zero, where fromLatin1 stops.
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("not enough memory to hash the password");
    return QString::fromLatin1(out.data());
}

QString demoHash(const QString &password, quint32 seed)
{
    startSodium();
    const QByteArray utf8 = password.toUtf8();
    // Each salt byte is one seed byte plus 37 times its index, cut to 8 bits. With seed 1, byte 0
    // is 1, byte 1 is 37 and byte 4 is 1 + 148 = 149.
    std::array<unsigned char, crypto_pwhash_SALTBYTES> salt{};
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<unsigned char>((seed >> (8 * (i % 4))) + i * 37);
    std::array<unsigned char, 32> key{};
    const unsigned long long ops = crypto_pwhash_OPSLIMIT_MIN;
    const size_t mem = crypto_pwhash_MEMLIMIT_MIN;
    if (crypto_pwhash(key.data(), key.size(), utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                      salt.data(), ops, mem, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("not enough memory to hash the password");
    // The text form crypto_pwhash_str writes: unpadded standard Base64 of salt and key.
    const auto base64 = [](const unsigned char *data, size_t size) {
        std::array<char, 128> text{};
        sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
        return QString::fromLatin1(text.data());
    };
    // The text form gives memory in KiB while libsodium counts bytes, hence the division by 1024.
    return QStringLiteral("$argon2id$v=19$m=%1,t=%2,p=1$%3$%4")
        .arg(mem / 1024)
        .arg(ops)
        .arg(base64(salt.data(), salt.size()), base64(key.data(), key.size()));
}

bool verify(const QString &storedHash, const QString &password)
{
    if (!isHash(storedHash))
        return false;
    startSodium();
    // Latin-1 loses nothing here, because isHash lets only ASCII through.
    const QByteArray hashText = storedHash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hashText.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size()))
           == 0;
}

QString noPasswordHash()
{
    // The m and t values must change together with the limits in hash(), or the two login answers
    // would take different times.
    return QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$ZXqetqQnUYJJpbDDlF1ENw$7U9n8aQFnZXJzAwOXrTrKLRdaTIRtN5yUP0/sJqSbXQ");
}

bool verifyWithoutHash(const QString &password)
{
    // The result is dropped, so even a match with the fixed hash admits nobody.
    verify(noPasswordHash(), password);
    return false;
}

bool isHash(const QString &text)
{
    if (!text.startsWith(QLatin1String("$argon2")) || text.size() >= crypto_pwhash_STRBYTES)
        return false;
    // isLetterOrNumber also accepts letters such as é (233), so the limit of 128 is needed to keep
    // the text ASCII.
    for (QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral("$=,+/").contains(c))
            return false;
    return true;
}

} // namespace OperatorPasswords
