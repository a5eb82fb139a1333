-- The host's tables of operator password hashes and failed logins on the suite's SQL Server
-- database.
-- Run once as a user who may create tables in it, e.g. with tsql (freetds-bin), which asks
-- for the password:  tsql -S dbserver -U sa -D Scenic < host_passwords.sql
-- then set each operator's password with: suite-host --set-password NO
IF OBJECT_ID(N'dbo.Host_OperatorPassword', N'U') IS NULL
    CREATE TABLE dbo.Host_OperatorPassword (
        SYSUser_ID    integer NOT NULL PRIMARY KEY,
        Password_Hash varchar(255) NOT NULL   -- libsodium crypto_pwhash_str (Argon2id)
    );
GO
IF OBJECT_ID(N'dbo.Host_LoginFailure', N'U') IS NULL
    CREATE TABLE dbo.Host_LoginFailure (      -- failed logins per operator and station
        SYSUser_ID   integer NOT NULL,
        Station      varchar(64) NOT NULL,
        Failures     integer NOT NULL,
        Last_Failure datetime NOT NULL,       -- the server's time of the last one
        PRIMARY KEY (SYSUser_ID, Station)
    );
GO
