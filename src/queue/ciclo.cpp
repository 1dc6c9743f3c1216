// The send cycle (every tick of the send timer drains the queue of every
// online PDV into its database) and the queue view's two commands.
#include "app/principal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <exception>

namespace sinc {

namespace {

const QString kOffLine = QStringLiteral(" - TENTATIVA DE SINCRONISMO AUTOMÁTICO FALHOU (OFF LINE). ");
// Entries per unit of work while a queue drains (the applier also commits
// a batch that is older than a fifth of a second).
constexpr int kEntradasPorLote = 100;

const QString kFalhaArquivo = QStringLiteral(
    "ENCONTREI UM PROBLEMA AO TENTAR ENVIAR O ARQUIVO. O SISTEMA FOI PARALIZADO PARA QUE VOCE "
    "POSSA RESOLVER O PROBLEMA.");

// The cycle pumps window messages, and a click in the PDV list moves the
// register's current row: put it back on the row the cycle is serving.
void voltaLinha(db::Query &tbl, int linha)
{
    if (tbl.active() && linha > 0 && tbl.recNo() != linha && linha <= tbl.recordCount())
        tbl.moveTo(linha);
}

} // namespace

void ficaNaUltimaLinha(db::Query &tbl)
{
    if (!tbl.active() || !tbl.eof())
        return;
    tbl.fetchAll();
    if (tbl.recordCount() > 0)
        tbl.moveTo(tbl.recordCount());
}

void TFrmPrincipal::TIMER_ENVIATimer()
{
    if (ocupado())
        return;   // never nested inside a running operation
    Operacao operacao(*this);

    pump();
    if (!TblPDV.active())
        return;
    aparaLog();
    logEvento(QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]"));
    ligaTimerBanco(false);
    ligaTimerEnvia(false);

    TblPDV.close();
    TblPDV.open();   // the queue view follows the first row
    TblPDV.first();

    while (TblPDV.active() && !TblPDV.eof()) {
        const int linha = TblPDV.recNo();
        pump();
        voltaLinha(TblPDV, linha);

        if (TblPDV.field(QStringLiteral("ONLINE")).asInteger() != 1) {
            // Offline turn: one line, the flag written again; nothing here stops the cycle.
            try {
                const QString nome = TblPDV.field(QStringLiteral("NOME")).asString();
                logEvento(kOffLine + nome);
                TblPDV.edit();
                TblPDV.field(QStringLiteral("ONLINE")).setAsString(QStringLiteral("0"));
                TblPDV.post();
            } catch (const std::exception &) {
                try {
                    if (TblPDV.state() == db::RecordState::Edit)
                        TblPDV.cancel();
                } catch (const std::exception &) {
                }
            }
            TblPDV.next();
            pump();
            continue;
        }

        // Online turn, for the PDV of this row as it is now.
        const PDV pdv = pdvSelecionado();
        const Alvo alvo(*this, pdv);
        const QString &nome = pdv.nome;
        logEvento(QStringLiteral(" - SINCRONISMO AUTOMÁTICO. ") + nome);
        SQLOut.close();
        TBLOut.close();
        DataBaseOut.disconnect();
        DataBaseOut.setDatabase(pdv.caminho());
        bool AAtuPDV = false;
        // Entries count as applied once their batch is committed.
        const int aplicadasAntes = m_entradasAplicadas;
        bool fimDoCiclo = false;

        // Closing step of the turn: runs however the turn ends.
        auto fechaTurno = [&] {
            voltaLinha(TblPDV, linha);
            AAtuPDV = AAtuPDV && m_entradasAplicadas > aplicadasAntes;
            if (AAtuPDV) {
                const QDateTime agora = QDateTime::currentDateTime();
                TblPDV.edit();
                TblPDV.field(QStringLiteral("ULT_SINC")).setAsDateTime(agora);
                TblPDV.field(QStringLiteral("HORA_ULT_SINC")).setAsString(
                    db::text::fromTime(QTime(agora.time().hour(), agora.time().minute(), agora.time().second())));
                TblPDV.post();
            }
            TblPDV.next();
        };

        // A failed entry or batch: the PDV's turn ends, the operator is told.
        auto falhou = [&] {
            ++falhasNaFila;
            ligaTimerBanco(false);
            ligaTimerEnvia(false);
            m_op.mensagem(kFalhaArquivo);
        };
        // Entries are applied in batches while the queue is long (see
        // fechaLote); the batch is committed before the folder is read again.
        struct Lote {
            TFrmPrincipal &p;
            explicit Lote(TFrmPrincipal &p) : p(p) { p.m_loteMaximo = kEntradasPorLote; }
            ~Lote() { p.m_loteMaximo = 1; }
        } lote(*this);

        try {
            esqueceComandosDaFila();
            atualizalistbox();
            while (FileListBox1.count() > 0) {
                pump();
                // The applier drops each entry it took out of the queue from the
                // list, so the folder is read again only when the list runs
                // empty (files written meanwhile are served in this turn) or
                // when an entry went away under the cycle.
                if (!QFileInfo::exists(FileListBox1.caminho(0))) {
                    if (!fechaLote()) {
                        falhou();
                        break;
                    }
                    voltaLinha(TblPDV, linha);
                    atualizalistbox();
                    continue;
                }
                if (!DataBaseOut.connected()) {
                    try {
                        DataBaseOut.connect();
                    } catch (const db::Error &e) {
                        // The Part's line, with the database and the server's message.
                        const QString texto = kOffLine + nome + QStringLiteral(" - ") + descreveFalhaPDV(pdv, e);
                        logErro(texto);
                        logEvento(texto);
                        ++falhasNaFila;
                        abandonaLote();
                        voltaLinha(TblPDV, linha);
                        TblPDV.edit();
                        TblPDV.field(QStringLiteral("ONLINE")).setAsString(QStringLiteral("0"));
                        TblPDV.post();
                        ligaTimerBanco(true);
                        fimDoCiclo = true;
                        break;
                    }
                }
                m_renovaTBLOut = true;
                if (executatxt(0)) {
                    AAtuPDV = true;
                    if (FileListBox1.count() == 0) {
                        if (!fechaLote()) {
                            falhou();
                            break;
                        }
                        voltaLinha(TblPDV, linha);   // the view must follow this PDV's queue
                        atualizalistbox();
                    }
                } else {
                    falhou();
                    break;
                }
            }
            if (!fimDoCiclo && !fechaLote())
                falhou();
            if (!fimDoCiclo) {
                if (DataBaseOut.connected())
                    DataBaseOut.commit();
                else
                    AAtuPDV = false;
            }
        } catch (...) {
            const std::exception_ptr erro = std::current_exception();
            abandonaLote();   // its files stay in the queue
            fechaTurno();   // an error here replaces the first one
            std::rethrow_exception(erro);
        }
        fechaTurno();
        if (fimDoCiclo)
            return;   // the watchdog is on, the send timer stays off
    }

    // The walk ends on the register's last row, which is then the selected PDV.
    ficaNaUltimaLinha(TblPDV);
    ligaTimerBanco(true);
    ligaTimerEnvia(true);
}

void TFrmPrincipal::logPastaFilaFalhou(const QString &nome, const QString &pasta)
{
    const QString linha = QStringLiteral(" - NÃO FOI POSSÍVEL CRIAR A PASTA DA FILA DO PDV ") + nome
                          + QStringLiteral(": ") + QDir::toNativeSeparators(pasta);
    logErro(linha);
    logEvento(linha);
}

bool TFrmPrincipal::BtnEnviaComandoClick()
{
    if (recusaSeOcupado())
        return false;
    Operacao operacao(*this);
    // The entry belongs to the PDV whose queue the view shows, whichever PDV
    // the connection served last.
    PDV dono;
    if (!apontaPDVDaFila(&dono))
        return false;
    const Alvo alvo(*this, dono);
    return executatxt(FileListBox1.itemIndex);
}

void TFrmPrincipal::MenuItem1Click()
{
    if (recusaSeOcupado())
        return;
    Operacao operacao(*this);
    QFile arquivo(FileListBox1.caminho(FileListBox1.itemIndex));
    const bool ficou = !arquivo.remove() && arquivo.exists();
    atualizalistbox();
    if (ficou) {
        const QString texto = QStringLiteral("NÃO FOI POSSÍVEL EXCLUIR O ARQUIVO DA FILA ")
                              + QDir::toNativeSeparators(arquivo.fileName()) + QStringLiteral(": ")
                              + arquivo.errorString();
        logErro(QStringLiteral(" - ") + texto);
        throw db::Error(texto);
    }
}

bool TFrmPrincipal::apontaPDVDaFila(PDV *dono)
{
    const QString pasta = QDir::cleanPath(FileListBox1.directory());
    QString caminho;
    bool achou = false;
    if (!pasta.isEmpty() && TblPDV.active()) {
        TblPDV.fetchAll();
        const int colNome = TblPDV.fieldIndex(QStringLiteral("NOME"));
        const int colIp = TblPDV.fieldIndex(QStringLiteral("IP"));
        const int colBase = TblPDV.fieldIndex(QStringLiteral("END_BASE"));
        if (colNome >= 0 && colIp >= 0 && colBase >= 0) {
            // Several rows may share a name (and so a queue): the selected
            // PDV wins, else the first of them in the register.
            const int atual = TblPDV.eof() ? -1 : TblPDV.recNo() - 1;
            for (int i = -1; i < TblPDV.recordCount() && !achou; ++i) {
                const int row = i < 0 ? atual : i;
                if (row < 0)
                    continue;
                const QString nome = TblPDV.displayText(row, colNome);
                if (!nomePastaValido(nome))
                    continue;
                if (QDir::cleanPath(pastaFila(nome)) != pasta)
                    continue;
                caminho = caminhoBasePDV(TblPDV.displayText(row, colIp), TblPDV.displayText(row, colBase));
                if (dono) {
                    const int colCodigo = TblPDV.fieldIndex(QStringLiteral("CODIGO"));
                    dono->codigo = colCodigo >= 0 ? TblPDV.displayText(row, colCodigo) : QString();
                    dono->nome = nome;
                    dono->ip = TblPDV.displayText(row, colIp);
                    dono->endBase = TblPDV.displayText(row, colBase);
                }
                achou = true;
            }
        }
    }
    if (!achou) {
        logEvento(QStringLiteral(" - NENHUM PDV DO CADASTRO CORRESPONDE À FILA ") + FileListBox1.directory()
                  + QStringLiteral(". COMANDO NÃO ENVIADO."));
        return false;
    }
    if (DataBaseOut.database() != caminho) {
        SQLOut.close();
        TBLOut.close();
        DataBaseOut.disconnect();
        DataBaseOut.setDatabase(caminho);
    }
    return true;
}

} // namespace sinc
