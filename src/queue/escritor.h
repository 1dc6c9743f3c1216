// The writer: a back-office row into every PDV's queue folder, the writer's
// statements on the back office, and the error files of the queue folders.
#pragma once

#include "core/diario.h"
#include "db/db.h"
#include "queue/pastas.h"
#include "registry/registro.h"

#include <QStringList>

namespace sinc {

class EscritorDaFila {
public:
    EscritorDaFila(Diario &diario, db::Connection &retaguarda, Registro &registro, PastasDaFila &pastas);
    EscritorDaFila(const EscritorDaFila &) = delete;
    EscritorDaFila &operator=(const EscritorDaFila &) = delete;

    // The company tables of the back office; a row posted there is queued
    // for every PDV.
    db::Query &empresa() { return m_empresa; }      // "select * from empresa"
    db::Query &empresa2() { return m_empresa2; }    // "select * from empresa_2"
    // At start: error files are numbered from the first number again.
    void reinicia();

    // A change file of the current row of `origem` (table, type, key column
    // and key value in its name; column=value lines) into every registered
    // PDV's queue folder.
    void enfileiraLinha(const QString &tipo, db::Query &origem, const QString &tabela, const QString &campo,
                        const QString &chave);
    // A statement on the back office (modo 1 opens it, 2 executes it) and a
    // commit. One that fails is logged and kept as an error file of the
    // selected PDV's queue.
    void executaNaRetaguarda(const QStringList &comando, int modo);
    // Error file (SQL_ERROR of that queue folder, the next free number).
    void gravaArquivoErro(const QString &pastaDaFila, const QStringList &linhas);

private:
    Diario &m_diario;
    db::Connection &m_retaguarda;
    Registro &m_registro;
    PastasDaFila &m_pastas;

    db::Query m_empresa, m_empresa2;
    db::Query m_comandoRetaguarda;   // the writer's statements on the back office
    qint32 m_ultimoArquivoErro = 4588;   // error files are numbered after it
};

} // namespace sinc
