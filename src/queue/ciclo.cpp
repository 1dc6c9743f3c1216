// The send cycle (every tick of the send timer drains the queue of every
// online PDV into its database) and the queue view's two commands.
#include "queue/fila.h"
#include "core/erro.h"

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

void Fila::cicloDeEnvio()
{
    if (m_ocupacao.ocupado())
        return;   // never nested inside a running operation
    Ocupacao::Guarda operacao(m_ocupacao);
    // The walk moves the register; the operator's row comes back at its end.
    const Registro::Escolha escolha(m_registro);

    pump();
    if (!m_registro.cadastro().active())
        return;
    m_diario.apara();
    m_diario.evento(QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]"));
    m_timers.ligaTimerBanco(false);
    m_timers.ligaTimerEnvia(false);

    m_foraDoArComFila.clear();
    try {
        percorreCadastro();
    } catch (const std::exception &e) {
        if (m_retaguarda.connected())
            throw;
        // The back office went away under the cycle (the register, the
        // stamps and the check of every PDV's database live there): said
        // once, in both logs; the watchdog connects it again and the cycle
        // comes back after it.
        avisaRetaguardaPerdida(e);
    }
    m_timers.ligaTimerBanco(true);
    m_timers.ligaTimerEnvia(true);
}

void Fila::avisaRetaguardaPerdida(const std::exception &e)
{
    const auto *d = dynamic_cast<const db::Error *>(&e);
    const QString banco = d && !d->banco().isEmpty() ? d->banco()
                                                     : m_retaguarda.server() + QLatin1Char(':') + m_retaguarda.database();
    const QString texto = avisoRetaguardaPerdida(banco, e);
    m_diario.erro(texto);
    m_diario.evento(texto);
}

void Fila::percorreCadastro()
{
    m_registro.cadastro().close();
    m_registro.cadastro().open();   // the queue view follows the first row
    m_registro.cadastro().first();

    while (m_registro.cadastro().active() && !m_registro.cadastro().eof()) {
        const int linha = m_registro.cadastro().recNo();
        pump();
        voltaLinha(m_registro.cadastro(), linha);

        if (m_registro.cadastro().field(QStringLiteral("ONLINE")).asInteger() != 1) {
            // Offline turn: one line, the flag written again; nothing here stops the cycle.
            try {
                const QString nome = m_registro.cadastro().field(QStringLiteral("NOME")).asString();
                m_diario.evento(kOffLine + nome);
                if (nomePastaValido(nome)) {
                    FileList espera;
                    espera.setDirectory(pastaFila(nome));
                    if (espera.count() > 0)
                        m_foraDoArComFila << nome;
                }
                m_registro.cadastro().edit();
                m_registro.cadastro().field(QStringLiteral("ONLINE")).setAsString(QStringLiteral("0"));
                m_registro.cadastro().post();
            } catch (const std::exception &) {
                if (!m_retaguarda.connected())
                    throw;   // the register is gone: the cycle ends
                try {
                    if (m_registro.cadastro().state() == db::RecordState::Edit)
                        m_registro.cadastro().cancel();
                } catch (const std::exception &) {
                }
            }
            m_registro.cadastro().next();
            pump();
            continue;
        }

        // Online turn, for the PDV of this row as it is now.
        const Pdv pdv = m_registro.pdvSelecionado();
        const Registro::Alvo alvo(m_registro, pdv);
        const QString &nome = pdv.nome;
        m_diario.evento(QStringLiteral(" - SINCRONISMO AUTOMÁTICO. ") + nome);
        m_registro.sqlPDV().close();
        m_registro.tabelaPDV().close();
        m_registro.basePDV().disconnect();
        m_registro.basePDV().setDatabase(pdv.caminho());
        bool AAtuPDV = false;
        // Entries count as applied once their batch is committed.
        const int aplicadasAntes = m_entradasAplicadas;
        bool semConexao = false;

        // Closing step of the turn: runs however the turn ends.
        auto fechaTurno = [&] {
            voltaLinha(m_registro.cadastro(), linha);
            AAtuPDV = AAtuPDV && m_entradasAplicadas > aplicadasAntes;
            if (AAtuPDV)
                m_registro.marcaUltimoSincronismo();
            m_registro.cadastro().next();
        };

        // A failed entry or batch: the PDV's turn ends, the operator is told.
        auto falhou = [&] {
            ++m_falhas;
            m_timers.ligaTimerBanco(false);
            m_timers.ligaTimerEnvia(false);
            m_op.erro(kFalhaArquivo);   // an error box: the queue stands still
        };
        // Entries are applied in batches while the queue is long (see
        // fechaLote); the batch is committed before the folder is read again.
        struct Lote {
            Fila &fila;
            explicit Lote(Fila &f) : fila(f) { fila.m_loteMaximo = kEntradasPorLote; }
            ~Lote() { fila.m_loteMaximo = 1; }
        } lote(*this);

        // A queue folder shared with another register row is held: serving
        // it would hand every file to whichever PDV comes first.
        const GrupoEmConflito conflito = m_registro.conflitoDe(pdv.codigo);
        if (!conflito.isEmpty()) {
            const QString texto = avisoConflito(conflito) + QStringLiteral(" FILA DO PDV ") + nome
                                  + QStringLiteral(" NÃO ENVIADA.");
            m_diario.erro(texto);
            m_diario.evento(texto);
            voltaLinha(m_registro.cadastro(), linha);
            m_registro.cadastro().next();
            continue;
        }

        try {
            esqueceComandosDaFila();
            atualizaVista();
            while (m_vista.count() > 0) {
                pump();
                // The applier drops each entry it took out of the queue from the
                // list, so the folder is read again only when the list runs
                // empty (files written meanwhile are served in this turn) or
                // when an entry went away under the cycle.
                if (!QFileInfo::exists(m_vista.caminho(0))) {
                    if (!fechaLote()) {
                        falhou();
                        break;
                    }
                    voltaLinha(m_registro.cadastro(), linha);
                    atualizaVista();
                    continue;
                }
                if (!m_registro.basePDV().connected()) {
                    try {
                        m_registro.basePDV().connect();
                    } catch (const db::Error &e) {
                        // The check that the PDV's database is not the back
                        // office runs on the back office: its loss is no
                        // fault of this PDV, and ends the cycle.
                        if (!m_retaguarda.connected())
                            throw;
                        // The OFF LINE line, with the database and the
                        // server's message; only this PDV's turn ends.
                        const QString texto = kOffLine + nome + QStringLiteral(" - ") + pdv.descreveFalha(e);
                        m_diario.erro(texto);
                        m_diario.evento(texto);
                        ++m_falhas;
                        abandonaLote();
                        voltaLinha(m_registro.cadastro(), linha);
                        m_registro.cadastro().edit();
                        m_registro.cadastro().field(QStringLiteral("ONLINE")).setAsString(QStringLiteral("0"));
                        m_registro.cadastro().post();
                        semConexao = true;
                        break;
                    }
                }
                m_renovaTabela = true;
                if (aplicaEntrada(0)) {
                    AAtuPDV = true;
                    if (m_vista.count() == 0) {
                        if (!fechaLote()) {
                            falhou();
                            break;
                        }
                        voltaLinha(m_registro.cadastro(), linha);   // the view must follow this PDV's queue
                        atualizaVista();
                    }
                } else if (m_entradaEmUso) {
                    break;   // this PDV's turn ends; the others are served
                } else {
                    falhou();
                    break;
                }
            }
            if (!semConexao && !fechaLote())
                falhou();
            if (!semConexao) {
                if (m_registro.basePDV().connected())
                    m_registro.basePDV().commit();
                else
                    AAtuPDV = false;
            }
        } catch (...) {
            const std::exception_ptr erro = std::current_exception();
            abandonaLote();   // its files stay in the queue
            // Nothing more is written to a back office that is gone (a write
            // would connect it again, without the watchdog's pass).
            if (m_retaguarda.connected())
                fechaTurno();   // an error here replaces the first one
            std::rethrow_exception(erro);
        }
        fechaTurno();
    }

    // The walk ends on the register's last row; the Escolha puts the
    // operator's row back, when there was one.
    m_registro.ficaNaUltimaLinha();
}

void Fila::logPastaFilaFalhou(const QString &nome, const QString &pasta)
{
    const QString linha = QStringLiteral(" - NÃO FOI POSSÍVEL CRIAR A PASTA DA FILA DO PDV ") + nome
                          + QStringLiteral(": ") + QDir::toNativeSeparators(pasta);
    m_diario.erro(linha);
    m_diario.evento(linha);
}

bool Fila::enviaEntradaSelecionada()
{
    m_entradaEmUso = false;
    if (m_ocupacao.recusa(m_diario))
        return false;
    Ocupacao::Guarda operacao(m_ocupacao);
    // The entry belongs to the PDV whose queue the view shows, whichever PDV
    // the connection served last.
    Pdv dono;
    if (!apontaPDVDaFila(&dono))
        return false;
    const GrupoEmConflito conflito = m_registro.conflitoDe(dono.codigo);
    if (!conflito.isEmpty()) {
        const QString texto = avisoConflito(conflito) + QStringLiteral(" COMANDO NÃO ENVIADO.");
        m_diario.erro(texto);
        m_diario.evento(texto);
        return false;
    }
    const Registro::Alvo alvo(m_registro, dono);
    return aplicaEntrada(m_vista.itemIndex);
}

void Fila::excluiEntradaSelecionada()
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    QFile arquivo(m_vista.caminho(m_vista.itemIndex));
    const bool ficou = !arquivo.remove() && arquivo.exists();
    atualizaVista();
    if (ficou) {
        const QString texto = QStringLiteral("NÃO FOI POSSÍVEL EXCLUIR O ARQUIVO DA FILA ")
                              + QDir::toNativeSeparators(arquivo.fileName()) + QStringLiteral(": ")
                              + arquivo.errorString();
        m_diario.erro(QStringLiteral(" - ") + texto);
        throw Erro(texto);
    }
}

bool Fila::apontaPDVDaFila(Pdv *dono)
{
    const QString pasta = QDir::cleanPath(m_vista.directory());
    QString caminho;
    bool achou = false;
    if (!pasta.isEmpty() && m_registro.cadastro().active()) {
        m_registro.cadastro().fetchAll();
        const int colNome = m_registro.cadastro().fieldIndex(QStringLiteral("NOME"));
        const int colIp = m_registro.cadastro().fieldIndex(QStringLiteral("IP"));
        const int colBase = m_registro.cadastro().fieldIndex(QStringLiteral("END_BASE"));
        if (colNome >= 0 && colIp >= 0 && colBase >= 0) {
            // Several rows may share a name (and so a queue): the selected
            // PDV wins, else the first of them in the register.
            const int atual = m_registro.cadastro().eof() ? -1 : m_registro.cadastro().recNo() - 1;
            for (int i = -1; i < m_registro.cadastro().recordCount() && !achou; ++i) {
                const int row = i < 0 ? atual : i;
                if (row < 0)
                    continue;
                const QString nome = m_registro.cadastro().displayText(row, colNome);
                if (!nomePastaValido(nome))
                    continue;
                if (QDir::cleanPath(pastaFila(nome)) != pasta)
                    continue;
                caminho = Pdv::caminhoBase(m_registro.cadastro().displayText(row, colIp), m_registro.cadastro().displayText(row, colBase));
                if (dono) {
                    const int colCodigo = m_registro.cadastro().fieldIndex(QStringLiteral("CODIGO"));
                    dono->codigo = colCodigo >= 0 ? m_registro.cadastro().displayText(row, colCodigo) : QString();
                    dono->nome = nome;
                    dono->ip = m_registro.cadastro().displayText(row, colIp);
                    dono->endBase = m_registro.cadastro().displayText(row, colBase);
                }
                achou = true;
            }
        }
    }
    if (!achou) {
        m_diario.evento(QStringLiteral(" - NENHUM PDV DO CADASTRO CORRESPONDE À FILA ") + m_vista.directory()
                  + QStringLiteral(". COMANDO NÃO ENVIADO."));
        return false;
    }
    if (m_registro.basePDV().database() != caminho) {
        m_registro.sqlPDV().close();
        m_registro.tabelaPDV().close();
        m_registro.basePDV().disconnect();
        m_registro.basePDV().setDatabase(caminho);
    }
    return true;
}

} // namespace sinc
