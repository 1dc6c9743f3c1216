// Configuration: the root folder every fixed path lies under, the single
// value read from the INI file, and the settings of the program.
#pragma once

#include <QString>

namespace sinc {

struct Config {
    // Root folder, ending with a separator. "C:\TORVESAVAREJO\" on Windows;
    // elsewhere $TORVESAVAREJO_DIR, else ~/TORVESAVAREJO/.
    QString raiz;
    // Database password of user SYSDBA: $ISC_PASSWORD, else the default.
    QString senha = QStringLiteral("qlwtrbzno");
    QString usuario = QStringLiteral("SYSDBA");
    QString servidor = QStringLiteral("127.0.0.1");
    int connectTimeoutMs = 15000;   // $SINCRONIZADOR_CONNECT_TIMEOUT_MS
    int pingTimeoutMs = 5000;
    // Intervals of the watchdog, the send timer and the status timer (ms):
    // $SINCRONIZADOR_TIMER_BANCO_MS, $SINCRONIZADOR_TIMER_ENVIA_MS,
    // $SINCRONIZADOR_TIMER_STATUS_MS.
    int timerBancoMs = 3000;
    int timerEnviaMs = 10000;
    int timer1Ms = 1000;
    // Least time between two pings of the PDVs marked offline by the
    // watchdog (ms): $SINCRONIZADOR_REPING_MS.
    int repingMs = 60000;
    // A PDV that gives no answer to one operation for this long is given up
    // (the operation fails as on a lost connection): $SINCRONIZADOR_STALL_TIMEOUT_MS.
    int stallTimeoutMs = 60000;
    // Longest wait for a row that another program holds on a PDV (a sale in
    // progress): a change file of the queue, $SINCRONIZADOR_LOCK_TIMEOUT_MS;
    // a full load, $SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS, at most
    // kLockTimeoutCargaMaximoMs. Whole seconds count (rounded up).
    int lockTimeoutMs = 5000;
    int lockTimeoutCargaMs = 30000;
    static constexpr int kLockTimeoutCargaMaximoMs = 30000;
    // Code page of the text in columns of character set NONE, back office
    // and PDVs alike (Qt's name): $SINCRONIZADOR_CODE_PAGE.
    QString paginaDeCodigo = QStringLiteral("windows-1252");
    // A change file of the queue that changed less than this long ago may
    // still be being written and waits (ms): $SINCRONIZADOR_ARQUIVO_PARADO_MS
    // (0: only the line break that ends its text counts), at most
    // kArquivoParadoMaximoMs (the program's own files are that much older).
    int arquivoParadoMs = 2000;
    static constexpr int kArquivoParadoMaximoMs = 10000;
    // Days the daily log files are kept (LOG/ below the root folder):
    // $SINCRONIZADOR_LOG_DIAS.
    int diasDeLog = 30;
    // PDVs served at the same time by the engine's workers (each on its own
    // connection): $SINCRONIZADOR_PDVS_SIMULTANEOS.
    int pdvsSimultaneos = 8;

    static Config doAmbiente();

    // Maps a fixed path below the root, written with "/" ("PDV/EXPORT/CX1"),
    // to a path of this machine.
    QString caminho(const QString &relativo) const;
    QString iniPath() const { return caminho(QStringLiteral("01.INI")); }
    // What the operator sees for the INI file's location.
    QString iniMostrado() const;

    // "DATABASE" of section "GENERAL" of the INI file, or the default.
    QString lerDatabase() const;
    static QString databasePadrao() { return QStringLiteral("127.0.0.1:C:\\TORVESAVAREJO\\DADOS\\X.FDB"); }
};

// Reads one string value of an INI file (section and key compared without
// regard to case); returns def when the file, section or key is missing.
QString lerIni(const QString &path, const QString &section, const QString &key, const QString &def);

} // namespace sinc
