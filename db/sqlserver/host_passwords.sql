-- The host's table of operator password hashes on the suite's SQL Server database.
-- Run once as a user who may create tables in it, e.g.
--   sqlcmd -S dbserver -d Scenic -U sa -i host_passwords.sql
-- then set each operator's password with: suite-host --set-password NO
IF OBJECT_ID(N'dbo.Host_OperatorPassword', N'U') IS NULL
    CREATE TABLE dbo.Host_OperatorPassword (
        SYSUser_ID    integer NOT NULL PRIMARY KEY,
        Password_Hash varchar(255) NOT NULL   -- libsodium crypto_pwhash_str (Argon2id)
    );
