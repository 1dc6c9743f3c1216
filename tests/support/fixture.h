// Test rig shared by every test executable: throw-away Firebird databases on
// the local server, direct reads and writes that do not go through our own
// database layer, a scratch root folder for the program, a recording operator
// and a runner for the built program.
//
// Failures of the rig itself (isql refused a script, a statement failed, the
// program did not start) are recorded as a failure of the running test with
// the full message (QTest::qFail) and the helper returns an empty value; a
// test that needs the value should check QTest::currentTestFailed() or
// QVERIFY the result, e.g.
//
//     const QString pdv = teste::criaBanco("pdv1", "pdv", "WIN1252");
//     QVERIFY(!pdv.isEmpty());
//
// Everything is created below one run folder per process (/tmp/sinc-teste-*),
// removed at exit unless SINC_KEEP_TEST_DIR is set. SINC_TEST_ECHO=1 makes
// every Gravador echo log lines and boxes on standard error.
#pragma once

#include "core/operador.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

namespace db {
class Connection;
}

namespace teste {

// Records a failure of the rig in the running test (or on stderr outside a test).
void falha(const QString &mensagem);

// SYSDBA's password: $ISC_PASSWORD, else the program's default.
QString senha();

// The per-process run folder (mode 0777, so the server's own user can
// create database files in it). Created on first use.
QString pastaExecucao();

// Source tree and build tree of this build.
QString pastaFontes();
QString pastaBuild();

// ---- databases -------------------------------------------------------------

// Creates <run folder>/<nome>.fdb with the given default character set and the
// tables of tests/schema/<esquema>.sql ("retaguarda" or "pdv"), and returns its
// path on the server (a local path; attach it as "127.0.0.1:" + path). Each
// schema/charset pair is built once per process and copied afterwards, so a
// fresh database per test case is cheap. An existing database of that name is
// replaced.
QString criaBanco(const QString &nome, const QString &esquema = QStringLiteral("pdv"),
                  const QString &charset = QStringLiteral("WIN1252"));

// "127.0.0.1:" + path: how the program's connections and isql name the file.
QString dsn(const QString &banco);

// Runs one statement (DDL or DML) in its own transaction and commits.
// Fails the running test with Firebird's message when it is refused.
void executa(const QString &banco, const QString &sql);
// Same, but returns Firebird's message instead of failing ("" on success).
QString tentaExecuta(const QString &banco, const QString &sql);
// Runs one statement as executa() does, through an attachment of character
// set NONE: the statement's bytes reach the database as they are (a
// point-of-sale program that writes Windows-1252 into a database of
// character set NONE).
void executaBytes(const QString &banco, const QByteArray &sql);
// The first column of the first row as the database holds it, read through
// an attachment of character set NONE (text of any set in its own bytes;
// empty for NULL or no row).
QByteArray bytes(const QString &banco, const QString &select);

// Runs a whole isql script (several statements, SET TERM, ...) against the
// database. Fails the running test with isql's output when it fails.
void script(const QString &banco, const QString &texto);

// Rows of a SELECT, one string per row, fields separated by '|', NULL as
// "<null>". Values are in a fixed form, independent of the regional settings:
// integers and NUMERIC in Firebird's own text (NUMERIC(15,2) 1.5 -> "1.50",
// all digits of the scale), DATE "2024-01-31", TIME "10:20:30",
// TIMESTAMP "2024-01-31 10:20:30" (a fraction of a second is added as
// ".ffff" only when not zero), DOUBLE/FLOAT the shortest text that reads back
// ("0.1", "1e+20"); CHAR values lose their trailing blanks; text blobs are
// read whole.
// Fails the running test (and returns {}) when the statement is refused.
QStringList linhas(const QString &banco, const QString &select);
// The same rows as lists of fields (for values that may contain '|').
QList<QStringList> registros(const QString &banco, const QString &select);
// First field of the first row ("<null>" for NULL, "" when there is no row).
QString consulta(const QString &banco, const QString &select);
// select count(*) from <tabela> [where <onde>]
int conta(const QString &banco, const QString &tabela, const QString &onde = QString());

// The point-of-sale program's own tables on a PDV made by criaBanco(..., "pdv"):
// VENDAS (ID, CLIENTE -> CAD_CLIENTES.CODIGO, TOTAL), VENDAS_ITENS (ID,
// VENDA -> VENDAS.ID on delete cascade, COD_BARRAS -> CAD_PRODUTOS.COD_BARRAS,
// QTD), and a foreign key from CAD_PRODUTOS_ESTOQUE.COD_BARRAS to
// CAD_PRODUTOS. `regra` is the ON DELETE rule of the keys to the customers
// and the products: "CASCADE", "SET NULL" or "" (a plain key, NO ACTION).
// The stock key, part of its table's primary key, takes CASCADE for
// "SET NULL".
void criaVendas(const QString &pdv, const QString &regra);
// One sale of the customer with one item of the product each (ids from 1 up
// as the table grows).
void registraVenda(const QString &pdv, qint64 cliente, const QList<qint64> &codBarras);
// "vendas|itens|estoque|vendas sem cliente|itens sem produto": the PDV's own
// rows, to be compared before and after an operation.
QString contaVendas(const QString &pdv);

// A row held by another program: a second attachment to the database with
// an uncommitted change (the point-of-sale program during a sale, the back
// office's own software with a screen editing a row), held until fecha()
// commits it, cancela() or the object's end rolls it back.
class LinhaEmUso {
public:
    LinhaEmUso(const QString &banco, const QString &update);
    ~LinhaEmUso();
    LinhaEmUso(const LinhaEmUso &) = delete;
    LinhaEmUso &operator=(const LinhaEmUso &) = delete;
    void fecha();
    void cancela();

private:
    std::unique_ptr<db::Connection> m_c;
};

// ---- the program's root folder ---------------------------------------------

// A fresh, empty root folder for the program below the run folder; sets
// TORVESAVAREJO_DIR to it (ending with "/") and returns it. Writes nothing in it.
QString raiz();
// The root folder that raiz() set last (empty before the first call).
QString raizAtual();
// Writes <root>/01.INI with [GENERAL] DATABASE=<valor> (UTF-8).
void escreveIni(const QString &databaseValue);
// Today's log file below the root that raiz() set last, and its text ("" when
// there is none).
QString arquivoDeLogDeHoje();
QString logDeHoje();
// Writes any text file below the root (relative path with '/'), creating folders.
void escreveArquivo(const QString &relativo, const QByteArray &conteudo);

// ---- the recording operator ------------------------------------------------

struct Pergunta {
    QString texto, titulo;
    bool padraoSim = false;
};

// Operator that records everything the core shows. Questions are answered from
// `respostas` in order; a question with no scripted answer fails the running
// test and is answered No (it never blocks).
class Gravador : public sinc::Operador {
public:
    QStringList eventos;                   // RichEventos, line 0 on top
    QStringList erros;                     // Richerros
    QStringList mensagens;                 // information boxes
    QStringList caixasErro;                // error boxes
    QList<Pergunta> perguntas;             // questions asked, in order
    QList<bool> respostas;                 // scripted answers, consumed from the front
    QList<QPair<int, int>> progressos;     // every (maximum, position) told
    int progressoMaximo = 0, progressoPosicao = 0;
    QString etapa;                         // what the last progress said was being done
    QStringList etapas;                    // every change of what is being done, in order
    QString retaguarda;                    // the back office as last told at start
    int conexoesRetaguarda = 0;            // times the back office was told connected
    QList<bool> vigia, envio;              // every state of the watchdog / send timer told
    QList<bool> modoAuto;                  // every change of automatic mode told
    int bombeamentos = 0;
    bool caixaAbertaAgora = false;

    // Optional hooks: run on every pump / when a box is shown (e.g. to act
    // "during" a long operation). While aoMostrarCaixa runs, caixaAberta() is
    // true, as with a modal box on screen.
    std::function<void()> aoBombear;
    std::function<void(const QString &)> aoMostrarCaixa;

    QStringList &log(sinc::Log l) { return l == sinc::Log::Eventos ? eventos : erros; }
    const QStringList &log(sinc::Log l) const { return l == sinc::Log::Eventos ? eventos : erros; }
    // Forgets everything recorded so far (scripted answers stay).
    void limpa();
    // Does some line of the log contain the text?
    bool contem(sinc::Log l, const QString &trecho) const;
    // Index of the first line (from the top) that contains the text, -1 if none.
    int indice(sinc::Log l, const QString &trecho) const;

    void logTopo(sinc::Log l, const QString &line) override;
    void logFim(sinc::Log l, const QString &line) override;
    int logLinhas(sinc::Log l) const override;
    void logLimpa(sinc::Log l) override;
    void mensagem(const QString &text) override;
    void erro(const QString &text) override;
    bool pergunta(const QString &text, const QString &caption, bool defaultYes) override;
    void progresso(const QString &etapaAgora, int maximo, int posicao) override;
    void retaguardaLocalizada(const QString &descricao) override { retaguarda = descricao; }
    void retaguardaConectada() override { ++conexoesRetaguarda; }
    void estadoDaVigia(bool ligada) override { vigia << ligada; }
    void estadoDoEnvio(bool ligado) override { envio << ligado; }
    void modoAutomatico(bool ativado) override { modoAuto << ativado; }
    void bombeia() override;
    bool caixaAberta() const override { return caixaAbertaAgora; }

private:
    void mostraCaixa(const QString &text);
};

// ---- the built program -----------------------------------------------------

struct Execucao {
    int codigo = -1;          // exit status; -1 when it did not end normally
    bool terminou = false;    // ended within the time limit
    QString saida;            // standard output (UTF-8)
    QString erros;            // standard error (UTF-8)
    QStringList linhasSaida() const;
    QStringList linhasErros() const;
};

// Path of build*/sincronizador of this build.
QString programa();
// Environment for the program: this process's environment, with
// TORVESAVAREJO_DIR set to raizAtual() (when set) and then `extra` applied
// (an empty value removes the variable).
QProcessEnvironment ambiente(const QMap<QString, QString> &extra = {});
// Runs the program with the arguments and waits at most limiteMs; a program
// still running then is killed (terminou false, failure recorded).
Execucao rodaPrograma(const QStringList &args, const QMap<QString, QString> &extra = {},
                      int limiteMs = 120000);
// Starts the program and returns at once (for commands that run until a signal).
std::unique_ptr<QProcess> iniciaPrograma(const QStringList &args,
                                         const QMap<QString, QString> &extra = {});

// ---- timers ----------------------------------------------------------------

// Short intervals for the watchdog (300 ms), the send timer (700 ms) and the
// status timer (100 ms), as environment entries for the program: for tests
// that wait on the timers but do not test how long they are.
QMap<QString, QString> intervalosCurtos();
// Puts intervalosCurtos() into this process's environment (for
// Config::doAmbiente()) while it lives, and puts back what was there.
class ComIntervalosCurtos {
public:
    ComIntervalosCurtos();
    ~ComIntervalosCurtos();
    ComIntervalosCurtos(const ComIntervalosCurtos &) = delete;
    ComIntervalosCurtos &operator=(const ComIntervalosCurtos &) = delete;

private:
    QMap<QString, QPair<bool, QByteArray>> m_antes;   // was set, value
};

} // namespace teste
