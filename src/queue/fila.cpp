// Change queue: queue folders, the writer (GERASQLUPDATE_PDV, execsql3), the
// company queries' after-post events, the applier (executatxt) and the queue
// view refresh (atualizalistbox).
#include "shell/principal.h"

#include "queue/arquivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace sinc {

namespace {

QString raizFila(const Config &config)
{
    QString base = config.caminho(QStringLiteral("PDV/EXPORT"));
    while (base.endsWith(QLatin1Char('/')) && base.size() > 1)
        base.chop(1);
    return base;
}

QChar separadorDecimal()
{
    const QString s = QLocale::system().decimalPoint();
    return s.isEmpty() ? QLatin1Char('.') : s.at(0);
}

QString mensagemDe(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const db::Error *>(&e))
        return d->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// ---- queue folders ----------------------------------------------------------

QString TFrmPrincipal::pastaFila(const QString &nome) const
{
    const QString base = raizFila(m_config);
    return nome.isEmpty() ? base : base + QLatin1Char('/') + nome;
}

bool TFrmPrincipal::nomePastaValido(const QString &nome)
{
    return fila::nomePastaValido(nome);
}

QString TFrmPrincipal::avisoNomePasta(const QString &nome)
{
    return QStringLiteral(" - NOME DE PDV INVÁLIDO PARA PASTA DA FILA: \"") + nome
           + QStringLiteral("\". PDV IGNORADO (NENHUMA PASTA OU ARQUIVO FOI CRIADO).");
}

QString TFrmPrincipal::nomePDVSelecionado()
{
    if (!TblPDV.active() || TblPDV.eof())
        return QString();
    return TblPDV.field(QStringLiteral("NOME")).asString();
}

// ---- writer -----------------------------------------------------------------

void TFrmPrincipal::execsql3(QStringList &cmdsql3, int modo)
{
    try {
        Query3.close();
        Query3.setSql(cmdsql3);
        if (modo == 1)
            Query3.open();
        else if (modo == 2)
            Query3.execSql();
        ibdatabase1.commit();
        osql3.clear();
    } catch (const std::exception &e) {
        // The failed statement is kept for the operator in the selected
        // PDV's error folder, and the error log says what failed.
        QString msg = mensagemDe(e);
        msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
        logErro(QStringLiteral(" - ERRO NO COMANDO SQL NA RETAGUARDA (banco ") + ibdatabase1.server()
                + QLatin1Char(':') + ibdatabase1.database() + QStringLiteral("): ") + Query3.sqlText()
                + QStringLiteral(": ") + msg);
        const QString nome = nomePDVSelecionado();
        if (!nomePastaValido(nome)) {
            logEvento(avisoNomePasta(nome));
            return;
        }
        const QString pasta = pastaFila(nome) + QStringLiteral("/SQL_ERROR/");
        QString caminho;
        do {
            ++AMAX;
            caminho = pasta + QString::number(AMAX) + QStringLiteral(".TXT");
        } while (QFileInfo::exists(caminho));
        fila::gravaArquivo(caminho, Query3.sql());
    }
}

void TFrmPrincipal::GERASQLUPDATE_PDV(const QString &TTIPO, db::Query &ODATASET,
                                      const QString &ATABLE, const QString &CAMPO,
                                      const QString &CHAVE)
{
    const QString NOMECAMPO = fila::preencheCampo(CAMPO);
    const QString NOMETABELA = fila::preencheTabela(ATABLE);
    const QString nomeArquivo = NOMETABELA + TTIPO + QLatin1Char('_') + NOMECAMPO + CHAVE
                                + QStringLiteral(".TXT");
    if (!fila::nomeArquivoValido(nomeArquivo))
        throw db::Error(QStringLiteral("Nome de arquivo inválido para a fila: \"%1\"").arg(nomeArquivo));

    osql.clear();
    osql2.clear();
    for (int i = 0; i < ODATASET.fieldCount(); ++i)
        osql2.append(ODATASET.fieldName(i));
    for (int i = 0; i < ODATASET.fieldCount(); ++i)
        osql.append(osql2.at(i) + QLatin1Char('=') + ODATASET.field(i).asString());

    osql3.clear();
    osql3.append(QStringLiteral("SELECT * FROM CAD_PDV"));
    execsql3(osql3, 1);
    if (!Query3.active()) {
        logErro(QStringLiteral(" - NÃO FOI POSSÍVEL LISTAR OS PDVS (CAD_PDV). NENHUM ARQUIVO FOI GERADO PARA A TABELA ")
                + ATABLE + QStringLiteral("."));
        return;
    }

    for (Query3.first(); !Query3.eof(); Query3.next()) {
        const QString nome = Query3.field(QStringLiteral("NOME")).asString();
        if (!nomePastaValido(nome)) {
            logEvento(avisoNomePasta(nome));
            continue;
        }
        const QString ADIR = pastaFila(nome);
        if (!QDir().mkpath(ADIR))
            throw db::Error(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(ADIR));
        fila::gravaArquivo(ADIR + QLatin1Char('/') + nomeArquivo, osql);
    }
}

void TFrmPrincipal::QueryEmpresaAfterPost(db::Query &DataSet)
{
    GERASQLUPDATE_PDV(QStringLiteral("A"), DataSet, QStringLiteral("EMPRESA"),
                      QStringLiteral("CODIGO"),
                      QueryEmpresa.field(QStringLiteral("CODIGO")).asString());
}

void TFrmPrincipal::QueryEmpresa2AfterPost(db::Query &DataSet)
{
    GERASQLUPDATE_PDV(QStringLiteral("A"), DataSet, QStringLiteral("EMPRESA_2"),
                      QStringLiteral("CODIGO"),
                      QueryEmpresa2.field(QStringLiteral("CODIGO")).asString());
}

void TFrmPrincipal::ligaEventosFila()
{
    QueryEmpresa.afterPost = [this](db::Query &q) { QueryEmpresaAfterPost(q); };
    QueryEmpresa2.afterPost = [this](db::Query &q) { QueryEmpresa2AfterPost(q); };
}

// ---- applier ----------------------------------------------------------------

QString TFrmPrincipal::TextoAteOcorrer(const QString &texto, const QString &oqueocorrer)
{
    return fila::textoAte(texto, oqueocorrer);
}

bool TFrmPrincipal::isnum(const QString &a)
{
    double v = 0;
    return !a.isEmpty() && db::text::toDouble(a, &v);
}

// One entry is one unit of work on the PDV: the key delete, the new row and
// (for CAD_PRODUTOS) the bar-code delete are committed together, and the file
// is deleted only after that commit. Any failure rolls the unit back, so the
// PDV keeps its old row and the file stays in the queue.
//
// If the file cannot be deleted after the commit, the entry fails (the queue
// stops on it) but the change is in the PDV; the file is remembered with its
// size and time, and while it stays unchanged later calls only retry the
// delete instead of applying it again. Applying it again would be harmless
// (delete and insert of the same row) but would rewrite the row every cycle.
bool TFrmPrincipal::executatxt(int aindex)
{
    pump();
    bool resultado = false;
    bool unidade = false;
    try {
        const QString caminho = FileListBox1.caminho(aindex);
        const QString N = FileListBox1.items().at(aindex);
        const fila::NomeArquivo nome = fila::leNome(N);
        const QString &TIPO = nome.tipo;
        const QString &TABELA = nome.tabela;
        const QString &NOMECAMPO = nome.campo;
        const QString &CODIGO = nome.codigo;
        logEventoFim(QStringLiteral("ENVIANDO DADOS PARA A TABELA: ") + TABELA);
        logEventoFim(QStringLiteral("CAMPO: ") + NOMECAMPO);
        logEventoFim(QStringLiteral("CODIGO: ") + CODIGO);

        const QFileInfo info(caminho);
        int jaAplicado = -1;
        for (int i = 0; i < aplicadosNaoApagados.size(); ++i) {
            const auto &a = aplicadosNaoApagados.at(i);
            if (a.caminho == caminho) {
                if (info.exists() && a.tamanho == info.size() && a.alterado == info.lastModified())
                    jaAplicado = i;
                else
                    aplicadosNaoApagados.removeAt(i);
                break;
            }
        }

        if (jaAplicado < 0) {
            const QChar separador = separadorDecimal();
            // A plain number without a leading zero goes bare; anything else
            // (text, codes such as bar codes, an empty key) as a quoted literal.
            const QString chave = fila::literalChave(CODIGO, separador);
            if (!fila::identificadorValido(TABELA))
                throw db::Error(QStringLiteral("Nome de tabela inválido no arquivo: \"%1\"").arg(TABELA));
            if (!fila::identificadorValido(NOMECAMPO))
                throw db::Error(QStringLiteral("Nome de campo chave inválido no arquivo: \"%1\"").arg(NOMECAMPO));

            DataBaseOut.startTransaction();
            unidade = true;

            SQLOut.close();
            SQLOut.setSql({QStringLiteral("DELETE FROM ") + TABELA,
                           QStringLiteral("WHERE ") + NOMECAMPO + QStringLiteral(" = ") + chave});
            SQLOut.execSql();

            AUltTabela = TBLOut.sqlCount() >= 2 ? TBLOut.sqlLine(1) : QString();

            if (TIPO == QLatin1String("A")) {
                if (!TBLOut.active() || AUltTabela != TABELA) {
                    TBLOut.close();
                    TBLOut.setSql({QStringLiteral("select * from "), TABELA, QStringLiteral(" where 1=2 ")});
                    TBLOut.open();
                    logEvento(QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ") + TABELA);
                    AUltTabela = TABELA;
                }
                TBLOut.insert();
                logEventoFim(QStringLiteral("INSERINDO NOVO REGISTRO NA TABELA"));

                osql.clear();
                osql = fila::leArquivo(caminho);

                const bool produtos = TABELA == QLatin1String("CAD_PRODUTOS");
                QString VALORINTERNOCODBARRAS;
                for (int I = 0; I < osql.size(); ++I) {
                    const fila::Linha linha = fila::leLinha(osql.at(I));
                    const QString &UP_CAMPO = linha.campo;
                    const QString &UP_VALOR = linha.valor;
                    try {
                        if (produtos) {
                            TBLOut.field(QStringLiteral("EMPRESA")).setAsString(QStringLiteral("1"));
                            if (UP_CAMPO == QLatin1String("COD_BARRAS"))
                                VALORINTERNOCODBARRAS = UP_VALOR;
                        }
                        TBLOut.field(UP_CAMPO).setAsString(UP_VALOR);
                        logEventoFim(QStringLiteral("CAMPO: ") + UP_CAMPO + QStringLiteral(" : ") + UP_VALOR);
                    } catch (const std::exception &) {
                        logEventoFim(QStringLiteral("ERRO AO ENVIAR CAMPO: ") + UP_CAMPO
                                     + QStringLiteral(" * VALOR: ") + UP_VALOR);
                    }
                }

                logEvento(QStringLiteral(" - INSERINDO REGISTROS NA TABELA DO CAIXA: ") + TABELA);

                if (produtos) {
                    logEventoFim(QStringLiteral("FORÇANDO APAGAR O REGISTRO USANDO O CODIGO INTERNO DO PRODUTO PARA EVITAR ESTOURO DA CHAVE..."));
                    if (VALORINTERNOCODBARRAS.isEmpty())
                        throw db::Error(QStringLiteral("Arquivo de CAD_PRODUTOS sem valor para COD_BARRAS"));
                    SQLOut.close();
                    SQLOut.setSql({QStringLiteral("DELETE FROM CAD_PRODUTOS WHERE COD_BARRAS = :COD_BARRAS")});
                    SQLOut.param(QStringLiteral("COD_BARRAS")).setAsString(VALORINTERNOCODBARRAS);
                    SQLOut.execSql();
                    logEventoFim(QStringLiteral("FEITO: ") + SQLOut.sqlText());
                }

                TBLOut.post();
                logEvento(QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. ") + pdvDaOperacao().nome);
            }

            DataBaseOut.commitTransaction();
            unidade = false;
        } else {
            logEventoFim(QStringLiteral("ARQUIVO JÁ APLICADO NO PDV; APENAS TENTANDO APAGÁ-LO."));
        }

        QFile arquivo(caminho);
        if (!arquivo.remove() && QFileInfo::exists(caminho)) {
            const QString motivo = arquivo.errorString();
            if (jaAplicado < 0) {
                const QFileInfo depois(caminho);
                aplicadosNaoApagados.append({caminho, depois.size(), depois.lastModified()});
            }
            throw db::Error(QStringLiteral("O REGISTRO FOI GRAVADO NO PDV, MAS NÃO FOI POSSÍVEL APAGAR O ARQUIVO ")
                            + caminho + QStringLiteral(" (") + motivo
                            + QStringLiteral("). O ARQUIVO NÃO SERÁ APLICADO DE NOVO; RETIRE-O DA FILA."));
        }
        if (jaAplicado >= 0)
            aplicadosNaoApagados.removeAt(jaAplicado);

        logEventoFim(QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!"));
        logEventoFim(QStringLiteral("---------------------------------***"));
        resultado = true;
    } catch (const std::exception &e) {
        if (unidade) {
            try {
                if (TBLOut.state() == db::RecordState::Insert)
                    TBLOut.cancel();
            } catch (const std::exception &) {
            }
            try {
                DataBaseOut.rollback();
            } catch (const std::exception &) {
            }
        }
        logEventoFim(QStringLiteral("ERRO AO EXECUTAR COMANDO. ") + mensagemDe(e));
    }
    FileListBox1.update();
    emit filaMudou();
    return resultado;
}

// ---- queue view -------------------------------------------------------------

bool TFrmPrincipal::atualizalistbox()
{
    const QString nome = nomePDVSelecionado();
    const bool valido = nomePastaValido(nome);
    if (!valido)
        logEvento(avisoNomePasta(nome));
    // A folder that cannot be made (a file of that name is in the way) is
    // that PDV's trouble alone: logged, and the view shows no queue.
    if (!valido || !QDir().mkpath(pastaFila(nome))) {
        if (valido)
            logPastaFilaFalhou(nome, pastaFila(nome));
        LIVRESTR.clear();
        FileListBox1.setDirectory(QString());
        emit filaMudou();
        return false;
    }
    LIVRESTR = pastaFila(nome);
    FileListBox1.setDirectory(LIVRESTR);
    emit filaMudou();
    return true;
}

} // namespace sinc
