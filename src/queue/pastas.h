// The queue folders, one per PDV below the queue root, and the queue view:
// the files of the selected PDV's folder.
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "queue/filelist.h"
#include "registry/registro.h"

#include <QSet>
#include <QString>

namespace sinc {

class PastasDaFila {
public:
    PastasDaFila(const Config &config, Diario &diario, Registro &registro);
    PastasDaFila(const PastasDaFila &) = delete;
    PastasDaFila &operator=(const PastasDaFila &) = delete;

    QString pastaFila(const QString &nome) const;        // root/PDV/EXPORT/NOME
    static bool nomePastaValido(const QString &nome);
    // Event-log line for a NOME that cannot name a queue folder (writer,
    // watchdog and queue view skip that PDV with it).
    static QString avisoNomePasta(const QString &nome);
    // That line in the event log and the error log.
    void avisaNomePasta(const QString &nome);
    // Error- and event-log line for a queue folder that cannot be created.
    void logPastaFilaFalhou(const QString &nome, const QString &pasta);

    // ---- queue view -------------------------------------------------------
    FileList &vista() { return m_vista; }
    const FileList &vista() const { return m_vista; }
    // The selected PDV's queue folder in the view. False (logged) when the
    // folder cannot be used: the view is then empty.
    bool atualizaVista();

private:
    // Puts back files that an interrupted run left on their way out of a
    // queue folder (once per folder and run, until all went back).
    void restauraRetirados(const QString &pasta);

    const Config &m_config;
    Diario &m_diario;
    Registro &m_registro;
    FileList m_vista;                // the queue view: the selected PDV's folder
    QSet<QString> m_pastasRestauradas;
};

} // namespace sinc
