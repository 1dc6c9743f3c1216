// The applier: a queue file carried into the PDV's database in four steps
// (read, planned, applied in the open batch, retired), and the group blocks
// that carry several files of one shape at once.
#include "queue/aplicador.h"
#include "core/erro.h"

#include "queue/arquivo.h"
#include "platform/arquivos.h"
#include "platform/erro.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sinc {

using fila::devolve;
using fila::nomeRetirado;

namespace {

QChar separadorDecimal()
{
    const QString s = QLocale::system().decimalPoint();
    return s.isEmpty() ? QLatin1Char('.') : s.at(0);
}

} // namespace

AplicadorDaFila::AplicadorDaFila(Operador &op, const Config &config, Diario &diario, Registro &registro, FileList &vista)
    : m_op(op), m_config(config), m_diario(diario), m_registro(registro), m_vista(vista)
{
}

QString AplicadorDaFila::TextoAteOcorrer(const QString &texto, const QString &oqueocorrer)
{
    return fila::textoAte(texto, oqueocorrer);
}

bool AplicadorDaFila::isnum(const QString &a)
{
    double v = 0;
    return !a.isEmpty() && db::text::toDouble(a, &v);
}

namespace {

enum class Retirada { Apagado, Substituido, Preso };

// Takes an applied entry out of its queue. A type "A" file is first moved to
// its hidden name, which is atomic: a writer that replaces the file from then
// on makes a new entry. The hidden file is deleted only when it holds the
// bytes that were applied; one replaced between the reading and the move goes
// back into the queue. A crash in between leaves the hidden file, which the
// queue view puts back (restauraRetirados): the entry is then applied again,
// never lost. Other types carry their whole change in the name and are
// deleted at once.
Retirada tiraDaFila(const QString &caminho, const QByteArray &aplicado, bool tipoA, QString *motivo)
{
    if (!tipoA) {
        QFile f(caminho);
        if (f.remove() || !QFileInfo::exists(caminho))
            return Retirada::Apagado;
        *motivo = f.errorString();
        return Retirada::Preso;
    }
    const QString retirado = nomeRetirado(caminho);
    if (const int erro = plataforma::arquivos::renomeia(QFile::encodeName(caminho).toStdString(),
                                                        QFile::encodeName(retirado).toStdString())) {
        if (erro == ENOENT)
            return Retirada::Apagado;   // taken out by someone else already
        *motivo = QString::fromLocal8Bit(plataforma::descreveErro(erro));
        return Retirada::Preso;
    }
    bool igual = false;
    try {
        igual = fila::leBytes(retirado) == aplicado;
    } catch (const Erro &) {
    }
    if (igual && QFile::remove(retirado))
        return Retirada::Apagado;
    if (!devolve(retirado, caminho)) {
        *motivo = QStringLiteral("não foi possível devolvê-lo à fila");
        return Retirada::Preso;
    }
    if (igual) {
        *motivo = QStringLiteral("não foi possível apagá-lo");
        return Retirada::Preso;
    }
    return Retirada::Substituido;
}

const QString kSufixoMotivo = QStringLiteral(".MOTIVO.TXT");

// An entry the PDV cannot take without losing rows of its own leaves the
// queue into the folder's SQL_ERROR, under its name (".2", ".3"... when that
// is taken), with its reason beside it: nothing is lost, and the operator
// can put it back. A type "A" file replaced meanwhile stays in the queue
// (the newer one is a change of its own).
Retirada paraSqlError(const QString &caminho, const QByteArray &lido, bool tipoA, const QString &porque,
                      QString *motivo)
{
    const QFileInfo fi(caminho);
    const QString pasta = fi.path() + QStringLiteral("/SQL_ERROR");
    if (!QDir().mkpath(pasta)) {
        *motivo = QStringLiteral("não foi possível criar a pasta ") + QDir::toNativeSeparators(pasta);
        return Retirada::Preso;
    }
    QString destino = pasta + QLatin1Char('/') + fi.fileName();
    for (int n = 2; QFileInfo::exists(destino) || QFileInfo::exists(destino + kSufixoMotivo); ++n)
        destino = pasta + QLatin1Char('/') + fi.fileName() + QLatin1Char('.') + QString::number(n);
    QString origem = caminho;
    if (tipoA) {
        origem = nomeRetirado(caminho);
        if (const int erro = plataforma::arquivos::renomeia(QFile::encodeName(caminho).toStdString(),
                                                            QFile::encodeName(origem).toStdString())) {
            if (erro == ENOENT)
                return Retirada::Apagado;
            *motivo = QString::fromLocal8Bit(plataforma::descreveErro(erro));
            return Retirada::Preso;
        }
        bool igual = false;
        try {
            igual = fila::leBytes(origem) == lido;
        } catch (const Erro &) {
        }
        if (!igual) {
            if (!devolve(origem, caminho)) {
                *motivo = QStringLiteral("não foi possível devolvê-lo à fila");
                return Retirada::Preso;
            }
            return Retirada::Substituido;
        }
    }
    if (!QFile::rename(origem, destino)) {
        if (tipoA)
            devolve(origem, caminho);
        *motivo = QStringLiteral("não foi possível movê-lo para ") + QDir::toNativeSeparators(destino);
        return Retirada::Preso;
    }
    QString texto = porque;
    if (texto.startsWith(QStringLiteral(" - ")))
        texto.remove(0, 3);
    try {
        fila::gravaArquivo(destino + kSufixoMotivo, {texto});
    } catch (const Erro &) {
        // The file is kept; its reason is in both logs.
    }
    return Retirada::Apagado;
}

} // namespace

// The table and the key column of the name must be a table of the PDV and a
// column of it: anything else (a number, a context variable such as
// CURRENT_USER, a column of another table) would make the key delete match
// rows it was never meant to touch. What the PDV says about the column is
// asked once per table and column for the database the PDV connection points
// at (a queue drains thousands of files of a few tables; the catalogue does
// not change under it).
const fila::ColunaChave &AplicadorDaFila::colunaChave(const QString &tabela, const QString &campo)
{
    if (m_colunasChaveBase != m_registro.basePDV().database()) {
        esqueceComandosDaFila();
        m_colunasChaveBase = m_registro.basePDV().database();
    }
    const QString chave = tabela.toUpper() + QLatin1Char('|') + campo.toUpper();
    auto it = m_colunasChave.constFind(chave);
    if (it == m_colunasChave.constEnd()) {
        db::Query &sql = m_registro.sqlPDV();
        sql.close();
        sql.setSql({QStringLiteral("SELECT (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :TABELA),"),
                    QStringLiteral(" F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE, F.RDB$CHARACTER_LENGTH"),
                    QStringLiteral("FROM RDB$DATABASE"),
                    QStringLiteral("LEFT JOIN RDB$RELATION_FIELDS R"),
                    QStringLiteral("  ON R.RDB$RELATION_NAME = :TABELA AND R.RDB$FIELD_NAME = :CAMPO"),
                    QStringLiteral("LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE")});
        sql.param(QStringLiteral("TABELA")).setAsString(tabela.toUpper());
        sql.param(QStringLiteral("CAMPO")).setAsString(campo.toUpper());
        sql.open();
        fila::ColunaChave c;
        c.temTabela = sql.field(0).asInteger() > 0;
        c.temCampo = !sql.field(1).isNull();
        const qint64 tipo = sql.field(1).asInteger();
        // CHAR and VARCHAR; SMALLINT, INTEGER and BIGINT without a scale.
        c.texto = tipo == 14 || tipo == 37;
        c.inteiro = (tipo == 7 || tipo == 8 || tipo == 16) && sql.field(2).asInteger() == 0;
        c.caracteres = int(sql.field(3).asInteger());
        sql.close();
        it = m_colunasChave.insert(chave, c);
    }
    if (!it->temTabela)
        throw db::Error(QStringLiteral("A tabela \"%1\" não existe no PDV").arg(tabela));
    if (!it->temCampo)
        throw db::Error(QStringLiteral("O campo chave \"%1\" não é uma coluna da tabela %2 do PDV").arg(campo, tabela));
    return *it;
}

void AplicadorDaFila::esqueceComandosDaFila()
{
    m_colunasChave.clear();
    m_colunasChaveBase.clear();
    m_apagaChave.clear();
    m_blocos.clear();
    m_blocoAvulso.reset();
    m_grupos.clear();
    m_formasSemGrupo.clear();
    m_referencias.reset();
    m_condicoesReferenciada.clear();
}

// What references what on the PDV is asked once per connection: a queue
// turn connects afresh, and the PDV's schema does not change under it.
const db::References &AplicadorDaFila::referencias()
{
    if (m_colunasChaveBase != m_registro.basePDV().database()) {
        esqueceComandosDaFila();
        m_colunasChaveBase = m_registro.basePDV().database();
    }
    if (!m_referencias)
        m_referencias.emplace(m_registro.basePDV());
    return *m_referencias;
}

// Deletes the rows whose key column holds the key value. The statement with
// the value as a literal is prepared anew for every value; where a parameter
// compares exactly as that literal does (digits into an integer column, a
// quoted text that fits a text column), one prepared statement per table and
// key column serves every file.
void AplicadorDaFila::apagaPelaChave(const QString &tabela, const QString &campo, const QString &codigo,
                          const QString &literal)
{
    const fila::ColunaChave &coluna = colunaChave(tabela, campo);
    // Quoted as the server would read them unquoted (upper case).
    const QString apaga = QStringLiteral("DELETE FROM \"") + tabela.toUpper() + QLatin1Char('"');
    const QString onde = QStringLiteral("WHERE \"") + campo.toUpper() + QStringLiteral("\" = ");
    if (!fila::chaveComoParametro(coluna, codigo, literal)) {
        m_registro.sqlPDV().close();
        m_registro.sqlPDV().setSql({apaga, onde + literal});
        m_registro.sqlPDV().execSql();
        return;
    }
    std::unique_ptr<db::Query> &q = m_apagaChave[tabela.toUpper() + QLatin1Char('|') + campo.toUpper()];
    if (!q) {
        q = std::make_unique<db::Query>(m_registro.basePDV());
        q->setSql({apaga, onde + QStringLiteral(":CHAVE")});
    }
    q->param(QStringLiteral("CHAVE")).setAsString(codigo);
    q->execSql();
}

namespace {

// The position a server error names inside a block ("At block line: N"),
// taken out of the message: the error then reads as that statement's own.
int tiraLinhaDoBloco(QString &mensagem)
{
    static const QRegularExpression re(QStringLiteral("\\n?-?At block line: (\\d+), col: \\d+"));
    const QRegularExpressionMatch m = re.match(mensagem);
    if (!m.hasMatch())
        return -1;
    const int linha = m.captured(1).toInt();
    mensagem.remove(m.capturedStart(0), m.capturedLength(0));
    return linha;
}

// The one line, in both logs, of an entry whose row another program holds
// on the PDV (a sale in progress there).
void avisaRegistroEmUso(Diario &diario, const Pdv &pdv, const fila::NomeArquivo &nome)
{
    const QString linha = QStringLiteral(" - O REGISTRO %1 = %2 DA TABELA %3 ESTÁ EM USO NO %4. "
                                         "O ARQUIVO FICA NA FILA E SERÁ TENTADO DE NOVO NO PRÓXIMO CICLO.")
                              .arg(nome.campo, nome.codigo, nome.tabela, descreveBancoDoPdv(pdv.nome, pdv.caminho()));
    diario.erro(linha);
    diario.evento(linha);
}

Erro arquivoPreso(const QString &caminho, const QString &motivo)
{
    return Erro(QStringLiteral("O REGISTRO FOI GRAVADO NO PDV, MAS NÃO FOI POSSÍVEL APAGAR O ARQUIVO ") + caminho
                + QStringLiteral(" (") + motivo
                + QStringLiteral("). O ARQUIVO NÃO SERÁ APLICADO DE NOVO; RETIRE-O DA FILA."));
}

} // namespace

// An entry's change is one statement on the PDV (a block that changes the
// row of the key in place, or inserts it; or the key delete), and it joins
// the open batch of entries (fechaLote): the file leaves the queue only after
// the commit that holds it (see tiraDaFila). A failing statement undoes
// itself, so the PDV keeps its row and the file stays in the queue. A block
// that would have to delete (or give a new bar code to) a row that other
// rows of the PDV reference changes nothing; its file leaves the queue into
// SQL_ERROR after that commit, and the queue goes on.
//
// A type "A" file that may still be being written waits: nothing of it is
// read into the PDV until it is complete (arquivoCompleto).
//
// If the file cannot be deleted after the commit, the entry fails (the queue
// stops on it) but the change is in the PDV; the file is remembered with its
// content, and while it holds the same bytes later calls only retry the
// delete instead of applying it again, which would rewrite the row every
// cycle.
bool AplicadorDaFila::aplicaEntrada(int indice)
{
    const bool renova = std::exchange(m_renovaTabela, false);
    pump();
    m_entradaEmUso = false;
    m_entradaIncompleta = false;
    Mudanca m;
    RelatoDaEntrada relato;
    bool resultado = false, saiu = false;
    try {
        m.caminho = m_vista.caminho(indice);
        m.arquivo = m_vista.items().at(indice);
        m.nome = fila::leNome(m.arquivo);
        relato.fim(QStringLiteral("ENVIANDO DADOS PARA A TABELA: ") + m.nome.tabela);
        relato.fim(QStringLiteral("CAMPO: ") + m.nome.campo);
        relato.fim(QStringLiteral("CODIGO: ") + m.nome.codigo);
        relato.antesDaChave = relato.ateAFalha = int(relato.linhas.size());
        m = leMudanca(m.caminho);
        if (m.incompleto) {
            // Nothing of it is applied, and it is no failure: a later cycle
            // takes it once it is complete.
            m_entradaIncompleta = true;
            avisaIncompleto(m);
            return false;
        }

        if (m.jaAplicada) {
            if (!fechaLote())
                throw LoteNaoGravado{};
            relato.fim(QStringLiteral("ARQUIVO JÁ APLICADO NO PDV; APENAS TENTANDO APAGÁ-LO."));
            saiu = retiraEntrada(m, relato);
            resultado = true;
        } else {
            const PlanoDaMudanca plano = planeja(m, relato, renova);
            aplica(plano, m, relato);
            return retiraNoLote(m, relato);
        }
    } catch (const LoteNaoGravado &) {
        descartaLinhaNova();   // the batch's failure is the one reported
    } catch (const std::exception &e) {
        falhaDaEntrada(m, relato, e);
    }
    // An entry that left the queue is dropped from the list; anything else
    // (a failure, a file replaced during its apply) reads the folder again.
    if (resultado && saiu)
        m_vista.retira(m.arquivo);
    else
        m_vista.update();
    return resultado;
}

Mudanca AplicadorDaFila::leMudanca(const QString &caminho)
{
    Mudanca m;
    m.caminho = caminho;
    m.arquivo = QFileInfo(caminho).fileName();
    m.nome = fila::leNome(m.arquivo);
    m.substitui = m.nome.tipo == QLatin1String("A");
    if (m.substitui) {
        qint64 alterado = 0;   // as the file stood when it was opened to be read
        m.conteudo = fila::leBytes(caminho, &alterado);
        m.incompleto = !arquivoCompleto(caminho, alterado, m.conteudo, &m.porqueIncompleto);
    }
    for (int i = 0; i < m_aplicadosNaoApagados.size(); ++i) {
        const AplicadoNaoApagado &a = m_aplicadosNaoApagados.at(i);
        if (a.caminho != caminho)
            continue;
        if (QFileInfo::exists(caminho) && a.conteudo == m.conteudo)
            m.jaAplicada = true;
        else
            m_aplicadosNaoApagados.removeAt(i);
        break;
    }
    return m;
}

// Another program may be writing a change file while the queue reads it (a
// slow share, a writer that writes line by line): a file is taken only when
// its text ends with a line break and it has stood unchanged for the
// settling time, by its modification time or, where that clock is not ours
// (a share whose server keeps another time), as seen from here.
bool AplicadorDaFila::arquivoCompleto(const QString &caminho, qint64 alterado, const QByteArray &bytes, QString *porque)
{
    const bool terminado = fila::terminaComQuebraDeLinha(bytes);
    const qint64 idade = QDateTime::currentMSecsSinceEpoch() - alterado;
    const int parado = m_config.arquivoParadoMs;
    if (terminado && (parado == 0 || idade >= parado)) {
        m_incompletos.remove(caminho);
        return true;
    }
    auto it = m_incompletos.find(caminho);
    if (it == m_incompletos.end()) {
        it = m_incompletos.insert(caminho, Incompleto{});
        it->desde.start();
    }
    if (it->tamanho != bytes.size() || it->alterado != alterado) {
        it->tamanho = bytes.size();
        it->alterado = alterado;
        it->parado.start();
    } else if (terminado && it->parado.elapsed() >= parado) {
        m_incompletos.erase(it);
        return true;
    }
    *porque = terminado ? QStringLiteral("ALTERADO HÁ MENOS DE %1 s").arg(QLocale::system().toString(parado / 1000.0))
                        : QStringLiteral("SEM QUEBRA DE LINHA NO FIM");
    return false;
}

// Said once per file, a minute after it was first found incomplete (or a
// minute after its last change): a writer that stopped half way, or a file
// put into the queue by hand without its last line break.
void AplicadorDaFila::avisaIncompleto(const Mudanca &m)
{
    auto it = m_incompletos.find(m.caminho);
    if (it == m_incompletos.end() || it->avisado)
        return;
    const qint64 idade = QDateTime::currentMSecsSinceEpoch() - it->alterado;
    if (std::max(it->desde.elapsed(), idade) < 60000) {
        if (m_loteMaximo == 1)   // sent by hand: said at once
            m_diario.evento(QStringLiteral(" - O ARQUIVO ") + QDir::toNativeSeparators(m.caminho)
                            + QStringLiteral(" AINDA ESTÁ SENDO GRAVADO (") + m.porqueIncompleto
                            + QStringLiteral("). NADA FOI ENVIADO; ELE FICA NA FILA."));
        return;
    }
    it->avisado = true;
    const QString linha = QStringLiteral(" - O ARQUIVO ") + QDir::toNativeSeparators(m.caminho)
                          + QStringLiteral(" DA FILA DO ") + descreveAlvo()
                          + QStringLiteral(" ESTÁ INCOMPLETO HÁ MAIS DE UM MINUTO (") + m.porqueIncompleto
                          + QStringLiteral("). ELE FICA NA FILA E SÓ SERÁ ENVIADO QUANDO ESTIVER COMPLETO.");
    m_diario.erro(linha);
    m_diario.evento(linha);
}

PlanoDaMudanca AplicadorDaFila::planeja(const Mudanca &m, RelatoDaEntrada &relato, bool renovaTabela)
{
    PlanoDaMudanca plano = planejaLinha(m, relato, renovaTabela);
    if (m.substitui || !plano.referenciada.isEmpty())
        preparaBloco(m, plano);
    return plano;
}

PlanoDaMudanca AplicadorDaFila::planejaLinha(const Mudanca &m, RelatoDaEntrada &relato, bool renovaTabela)
{
    const fila::NomeArquivo &nome = m.nome;
    PlanoDaMudanca plano;
    // A plain number without a leading zero goes bare; anything else (text,
    // codes such as bar codes, an empty key) as a quoted literal.
    plano.literal = fila::literalChave(nome.codigo, separadorDecimal());
    if (!fila::identificadorValido(nome.tabela))
        throw Erro(QStringLiteral("Nome de tabela inválido no arquivo: \"%1\"").arg(nome.tabela));
    if (!fila::identificadorValido(nome.campo))
        throw Erro(QStringLiteral("Nome de campo chave inválido no arquivo: \"%1\"").arg(nome.campo));
    const fila::ColunaChave &coluna = colunaChave(nome.tabela, nome.campo);
    plano.chaveParametro = fila::chaveComoParametro(coluna, nome.codigo, plano.literal);
    plano.forma = fila::formaDaMudanca(m.substitui, plano.chaveParametro);
    plano.produtos = m.substitui && nome.tabela == QLatin1String("CAD_PRODUTOS");
    const db::References &referencias = this->referencias();
    auto condicao = m_condicoesReferenciada.constFind(nome.tabela.toUpper());
    if (condicao == m_condicoesReferenciada.constEnd())
        condicao = m_condicoesReferenciada.insert(nome.tabela.toUpper(),
                                                  referencias.referencedCondition(nome.tabela, QStringLiteral("X")));
    plano.referenciada = *condicao;
    if (m.substitui)
        preparaLinha(m, plano, relato, renovaTabela);
    return plano;
}

// The new row of a type "A" file goes into tabelaPDV(), opened empty on its
// table: the row's columns are set from the file's lines as the PDV's
// columns take them, and each line says what the PDV gets.
void AplicadorDaFila::preparaLinha(const Mudanca &m, PlanoDaMudanca &plano, RelatoDaEntrada &relato, bool renovaTabela)
{
    db::Query &tabela = m_registro.tabelaPDV();
    const QString &nomeTabela = m.nome.tabela;
    const QString aberta = tabela.sqlCount() >= 2 ? tabela.sqlLine(1) : QString();
    if (!tabela.active() || aberta != nomeTabela || renovaTabela) {
        // The send cycle asks for the table afresh before every file; while
        // it stands open on the same table with few rows posted through it,
        // that empty result is as good as a new one and costs no round trip
        // to the PDV.
        const bool reaproveita = renovaTabela && tabela.active() && aberta == nomeTabela && tabela.sqlCount() == 3
                                 && tabela.recordCount() < 256;
        if (!reaproveita) {
            tabela.close();
            tabela.setSql({QStringLiteral("select * from "), nomeTabela, QStringLiteral(" where 1=2 ")});
            tabela.open();
            m_linhasDasFormas.clear();   // their columns are this result's
        }
        relato.topo(QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ") + nomeTabela);
    }
    tabela.insert();
    // Said again by contaOQueFez when the row was changed in place.
    relato.linhaInserindo = int(relato.linhas.size());
    relato.fim(QStringLiteral("INSERINDO NOVO REGISTRO NA TABELA"));
    preencheLinha(m, plano, relato);
    relato.linhaInserindoTopo = int(relato.linhas.size());
    relato.topo(QStringLiteral(" - INSERINDO REGISTROS NA TABELA DO CAIXA: ") + nomeTabela);

    if (plano.produtos) {
        relato.fim(QStringLiteral("PROCURANDO O PRODUTO PELO CODIGO DE BARRAS PARA EVITAR ESTOURO DA CHAVE..."));
        relato.antesDoCodBarras = int(relato.linhas.size());
        if (plano.codBarras.isEmpty()) {
            relato.ateAFalha = relato.antesDoCodBarras;
            throw Erro(QStringLiteral("Arquivo de CAD_PRODUTOS sem valor para COD_BARRAS"));
        }
        relato.linhaFeitoCodBarras = int(relato.linhas.size());
        relato.fim(QStringLiteral("FEITO: COD_BARRAS = ") + plano.codBarras);
    }
    relato.antesDoPost = int(relato.linhas.size());
    relato.topo(QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. ") + m_registro.pdvDaOperacao().nome);
}

// The columns a file's lines name, looked up in tabelaPDV() once per shape
// (the table and the names in their order): every file of that shape then
// goes straight to its columns.
const AplicadorDaFila::LinhasDaForma &AplicadorDaFila::resolveLinhas(const QString &forma, const std::vector<fila::Linha> &lidas, bool produtos)
{
    auto it = m_linhasDasFormas.constFind(forma);
    if (it != m_linhasDasFormas.constEnd())
        return *it;
    if (m_linhasDasFormas.size() >= 256)
        m_linhasDasFormas.clear();   // many shapes: start over
    const db::Query &tabela = m_registro.tabelaPDV();
    LinhasDaForma r;
    r.colEmpresa = produtos ? tabela.fieldIndex(QStringLiteral("EMPRESA")) : -1;
    for (const fila::Linha &linha : lidas) {
        const int col = tabela.fieldIndex(linha.campo);
        r.coluna.push_back(col);
        if (r.colEmpresa >= 0)
            r.colunas.push_back(r.colEmpresa);
        if (col >= 0)
            r.colunas.push_back(col);
    }
    std::sort(r.colunas.begin(), r.colunas.end());
    r.colunas.erase(std::unique(r.colunas.begin(), r.colunas.end()), r.colunas.end());
    return *m_linhasDasFormas.insert(forma, std::move(r));
}

void AplicadorDaFila::preencheLinha(const Mudanca &m, PlanoDaMudanca &plano, RelatoDaEntrada &relato)
{
    db::Query &tabela = m_registro.tabelaPDV();
    const QStringList linhas = fila::decodifica(m.conteudo);
    std::vector<fila::Linha> lidas;
    lidas.reserve(size_t(linhas.size()));
    QString forma = m.nome.tabela + (plano.produtos ? QStringLiteral("|P") : QStringLiteral("|"));
    for (const QString &escrita : linhas) {
        lidas.push_back(fila::leLinha(escrita));
        forma += QLatin1Char('|') + lidas.back().campo;
    }
    const LinhasDaForma &r = resolveLinhas(forma, lidas, plano.produtos);
    // A product's EMPRESA that the PDV lacks or refuses fails every line
    // before its column is counted.
    bool empresaRecusada = false;
    for (size_t i = 0; i < lidas.size(); ++i) {
        const fila::Linha &linha = lidas[i];
        try {
            if (plano.produtos) {
                try {
                    (r.colEmpresa >= 0 ? tabela.field(r.colEmpresa) : tabela.field(QStringLiteral("EMPRESA")))
                        .setAsString(QStringLiteral("1"));
                } catch (const std::exception &) {
                    empresaRecusada = true;
                    throw;
                }
                if (linha.campo == QLatin1String("COD_BARRAS"))
                    plano.codBarras = linha.valor;
            }
            // A column named is sent with the row even when its value does
            // not convert (it then keeps its value); a name that is no
            // column fails here, naming it.
            db::Field campo = r.coluna[i] >= 0 ? tabela.field(r.coluna[i]) : tabela.field(linha.campo);
            // The line shows what the PDV gets; a value the column cannot
            // hold whole is said once per file.
            if (!campo.setAsString(linha.valor)) {
                relato.fim(QStringLiteral("CAMPO: ") + linha.campo + QStringLiteral(" : ") + linha.valor);
            } else {
                relato.fim(QStringLiteral("CAMPO: ") + linha.campo + QStringLiteral(" : ") + campo.asString());
                ValoresPerdidos v{m.nome.tabela, campo.name(), campo.isText(),
                                  campo.isText() ? campo.dataSize() : campo.decimals(), 1,
                                  QStringLiteral("ARQUIVO ") + m.arquivo};
                relato.topo(avisoDeValoresPerdidos(m_registro.pdvDaOperacao().nome, v));
            }
        } catch (const std::exception &e) {
            // The row goes in without it; the error log says which value of
            // which file the PDV refused, and why.
            const QString texto = QStringLiteral("ERRO AO ENVIAR CAMPO: ") + linha.campo + QStringLiteral(" * VALOR: ")
                                  + linha.valor;
            QString motivo = textoDoErro(e);
            motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
            relato.linhas.append({false, texto,
                                  QStringLiteral(" - ") + texto + QStringLiteral(" - ") + descreveAlvo()
                                      + QStringLiteral(", ARQUIVO ") + m.arquivo + QStringLiteral(": ") + motivo});
        }
    }
    if (!empresaRecusada)
        plano.colunas = r.colunas;
    else if (r.colEmpresa >= 0 && !lidas.empty())
        plano.colunas = {r.colEmpresa};
}

// The block of a change, prepared once per shape (table, key column, columns
// of the row) and kept while the connection points at this PDV; a key
// written as a literal makes a block for that file alone.
void AplicadorDaFila::preparaBloco(const Mudanca &m, PlanoDaMudanca &plano)
{
    db::Query &tabela = m_registro.tabelaPDV();
    QStringList colunas;
    for (int c : plano.colunas)
        colunas << tabela.fieldName(c);
    const QString chave = plano.chaveParametro ? QStringLiteral(":CHAVE") : plano.literal;
    const auto monta = [&] {
        return m.substitui ? fila::blocoDaMudanca(m.nome.tabela, m.nome.campo, chave, plano.produtos, colunas,
                                                  plano.referenciada)
                           : fila::blocoDaExclusao(m.nome.tabela, m.nome.campo, chave, plano.referenciada);
    };
    db::Query *consulta = nullptr;
    fila::Bloco bloco;
    QString forma;
    if (plano.chaveParametro) {
        forma = m.nome.tabela.toUpper() + QLatin1Char('|') + m.nome.campo.toUpper()
                + (!m.substitui ? QStringLiteral("|D|") : plano.produtos ? QStringLiteral("|P|") : QStringLiteral("||"))
                + colunas.join(QLatin1Char('|'));
        if (m_blocos.size() >= 64 && !m_blocos.count(forma))
            m_blocos.clear();   // many shapes: start over
        BlocoPreparado &b = m_blocos[forma];
        if (!b.consulta) {
            bloco = monta();
            b.consulta = std::make_unique<db::Query>(m_registro.basePDV());
            b.consulta->setSql(bloco.texto);
            b.linhaCodBarras = bloco.linhaCodBarras;
            b.linhaGrava = bloco.linhaGrava;
            b.linhaInsert = bloco.linhaInsert;
        }
        bloco.linhaCodBarras = b.linhaCodBarras;
        bloco.linhaGrava = b.linhaGrava;
        bloco.linhaInsert = b.linhaInsert;
        consulta = b.consulta.get();
    } else {
        bloco = monta();
        if (!m_blocoAvulso)
            m_blocoAvulso = std::make_unique<db::Query>(m_registro.basePDV());
        m_blocoAvulso->setSql(bloco.texto);
        consulta = m_blocoAvulso.get();
    }
    plano.linhaCodBarras = bloco.linhaCodBarras;
    plano.linhaGrava = bloco.linhaGrava;
    plano.linhaInsert = bloco.linhaInsert;
    try {
        if (!m_registro.basePDV().inTransaction())
            m_registro.basePDV().startTransaction();
        if (plano.chaveParametro)
            consulta->param(QStringLiteral("CHAVE")).setAsString(m.nome.codigo);   // prepares
    } catch (const std::exception &) {
        // A block the PDV does not take (a column it cannot declare, a
        // message too large) fails the entry, as a lost connection does.
        if (plano.chaveParametro)
            m_blocos.erase(forma);
        throw;
    }
    plano.bloco = consulta;
}

void AplicadorDaFila::aplica(const PlanoDaMudanca &plano, const Mudanca &m, RelatoDaEntrada &relato)
{
    if (!m_registro.basePDV().inTransaction())
        m_registro.basePDV().startTransaction();
    if (plano.bloco)
        executaBloco(plano, relato);
    else
        apagaPelaChave(m.nome.tabela, m.nome.campo, m.nome.codigo, plano.literal);
    relato.ateAFalha = -1;
    contaOQueFez(m, plano, relato);
}

namespace {

// Files per group block, and the bytes of its input message they may fill
// (the server takes messages below 64 KB; a text column counts as four
// bytes per character, as in UTF8).
constexpr int kArquivosPorGrupo = 32;
constexpr int kMensagemDoGrupo = 48000;
constexpr int kContextosDoGrupo = 250;

// A section of a group undone by a row another transaction holds (as
// db::Error::isLockConflict reads a status).
bool codigoDeRegistroEmUso(qint64 gds)
{
    constexpr qint64 kDeadlock = 335544336, kLockConflict = 335544345, kUpdateConflict = 335544451,
                     kLockTimeout = 335544510;
    return gds == kDeadlock || gds == kLockConflict || gds == kUpdateConflict || gds == kLockTimeout;
}

} // namespace

AplicadorDaFila::GrupoPreparado *AplicadorDaFila::grupoDaForma(const Mudanca &m, const PlanoDaMudanca &plano, int quantos, QString &forma)
{
    db::Query &tabela = m_registro.tabelaPDV();
    QStringList colunas;
    for (int c : plano.colunas)
        colunas << tabela.fieldName(c);
    forma = m.nome.tabela.toUpper() + QLatin1Char('|') + m.nome.campo.toUpper()
            + (plano.produtos ? QStringLiteral("|P|") : QStringLiteral("||")) + colunas.join(QLatin1Char('|'));
    if (m_formasSemGrupo.contains(forma))
        return nullptr;
    auto f = m_grupos.find(forma);
    if (f == m_grupos.end()) {
        const fila::ColunaChave &chave = colunaChave(m.nome.tabela, m.nome.campo);
        const auto bytes = [](bool texto, int caracteres) { return texto ? 4 * caracteres + 8 : 12; };
        int porArquivo = bytes(chave.texto, chave.caracteres) + (plano.produtos ? 12 : 0);
        for (int c : plano.colunas) {
            const db::Field campo = tabela.field(c);
            porArquivo += bytes(campo.isText(), campo.dataSize());
        }
        // The server compiles a request of at most 256 contexts: every
        // table a statement of a section names, the look-ups of the
        // referencing tables among them.
        int contextos = 0;
        for (const QString &l :
             fila::blocoDoGrupo(m.nome.tabela, m.nome.campo, plano.produtos, colunas, plano.referenciada, 1))
            for (const QLatin1String palavra : {QLatin1String("FROM "), QLatin1String("INSERT INTO "), QLatin1String("UPDATE ")})
                contextos += int(l.count(palavra, Qt::CaseInsensitive));
        const int maximo =
            std::min({kMensagemDoGrupo / porArquivo, kContextosDoGrupo / std::max(1, contextos), kArquivosPorGrupo});
        if (maximo < 2) {
            m_formasSemGrupo.insert(forma);
            return nullptr;
        }
        if (m_grupos.size() >= 32)
            m_grupos.clear();   // many shapes: start over
        f = m_grupos.emplace(forma, GruposDaForma{}).first;
        f->second.maximo = maximo;
    }
    GruposDaForma &grupos = f->second;
    const int precisa = std::clamp(quantos, 2, grupos.maximo);
    if (auto g = grupos.porTamanho.lower_bound(precisa); g != grupos.porTamanho.end())
        return &g->second;
    int arquivos = 2;
    while (arquivos < precisa)
        arquivos *= 2;
    arquivos = std::min(arquivos, grupos.maximo);
    GrupoPreparado &g = grupos.porTamanho[arquivos];
    g.arquivos = arquivos;
    g.consulta = std::make_unique<db::Query>(m_registro.basePDV());
    g.consulta->setSql(
        fila::blocoDoGrupo(m.nome.tabela, m.nome.campo, plano.produtos, colunas, plano.referenciada, arquivos));
    try {
        if (!m_registro.basePDV().inTransaction())
            m_registro.basePDV().startTransaction();
        g.n = g.consulta->paramIndex(QStringLiteral("N"));   // prepares
        for (int j = 0; j < arquivos; ++j) {
            g.chave.push_back(g.consulta->paramIndex(fila::nomeNoGrupo(fila::Papel::Chave, j)));
            if (plano.produtos)
                g.codBarras.push_back(g.consulta->paramIndex(fila::nomeNoGrupo(fila::Papel::CodBarras, j)));
            std::vector<int> &cs = g.colunas.emplace_back();
            for (int i = 0; i < colunas.size(); ++i)
                cs.push_back(g.consulta->paramIndex(fila::nomeNoGrupo(fila::Papel::Coluna, j, i)));
        }
    } catch (const std::exception &) {
        // A block the PDV does not take: that shape goes file by file.
        m_grupos.erase(forma);
        m_formasSemGrupo.insert(forma);
        return nullptr;
    }
    return &g;
}

// The group's files are read and planned one by one as aplicaEntrada does
// (their lines are what that way writes), each taken out of the list as it
// is taken up and its row's values moved into its section; the group stops
// before a file that is not one of them (another shape, a file gone, still
// being written or applied before, one whose planning fails), which the
// queue then takes up as usual. The block runs the sections in order and
// stops at the first that fails: the files before it join the batch as
// aplicaEntrada's would; a row in use is said as there; any other failure is
// left to the one-file way, which meets it again and says it as it always
// did. A block that fails whole (the connection lost) fails its first file,
// as that file's own block would have.
AplicadorDaFila::FeitoDoGrupo AplicadorDaFila::aplicaGrupo(const std::vector<int> &candidatas)
{
    FeitoDoGrupo feito;
    const int vaga = m_loteMaximo - int(m_lote.size());
    if (candidatas.size() < 2 || vaga < 2)
        return feito;
    QStringList nomes, caminhos;
    for (int indice : candidatas) {
        nomes << m_vista.items().at(indice);
        caminhos << m_vista.caminho(indice);
    }
    pump();
    m_entradaEmUso = false;
    m_entradaIncompleta = false;
    struct Membro {
        Mudanca m;
        RelatoDaEntrada relato;
        PlanoDaMudanca plano;
    };
    std::vector<Membro> membros;
    GrupoPreparado *g = nullptr;
    QString forma;
    // The files taken up go back into the list from the first that was not
    // applied.
    const auto devolve = [&](size_t desde) {
        for (size_t k = desde; k < membros.size(); ++k)
            m_vista.devolve(membros[k].m.arquivo);
    };
    for (qsizetype c = 0; c < nomes.size(); ++c) {
        if (int(membros.size()) >= vaga || (g && int(membros.size()) >= g->arquivos))
            break;
        if (c > 0) {
            pump();
            if (!QFileInfo::exists(caminhos.at(c)))
                break;
        }
        Membro x;
        try {
            x.m.caminho = caminhos.at(c);
            x.m.arquivo = nomes.at(c);
            x.m.nome = fila::leNome(x.m.arquivo);
            x.relato.fim(QStringLiteral("ENVIANDO DADOS PARA A TABELA: ") + x.m.nome.tabela);
            x.relato.fim(QStringLiteral("CAMPO: ") + x.m.nome.campo);
            x.relato.fim(QStringLiteral("CODIGO: ") + x.m.nome.codigo);
            x.relato.antesDaChave = x.relato.ateAFalha = int(x.relato.linhas.size());
            x.m = leMudanca(x.m.caminho);
            if (x.m.incompleto || x.m.jaAplicada || !x.m.substitui)
                break;
            x.plano = planejaLinha(x.m, x.relato, true);
            if (x.plano.forma != fila::Forma::Bloco) {
                descartaLinhaNova();
                break;
            }
            if (!g) {
                g = grupoDaForma(x.m, x.plano, std::min(int(nomes.size()), vaga), forma);
                if (!g) {
                    descartaLinhaNova();
                    break;
                }
            } else if (x.plano.colunas != membros.front().plano.colunas
                       || x.m.nome.tabela != membros.front().m.nome.tabela
                       || x.m.nome.campo != membros.front().m.nome.campo) {
                descartaLinhaNova();
                break;
            }
            // The row's values into the file's section, as executaBloco
            // moves them into the one-file block.
            db::Query &tabela = m_registro.tabelaPDV();
            db::Query &bloco = *g->consulta;
            const size_t j = membros.size();
            bloco.paramAt(g->chave[j], 0).setAsString(x.m.nome.codigo);
            if (x.plano.produtos)
                bloco.paramAt(g->codBarras[j], 0).setAsString(x.plano.codBarras);
            for (size_t k = 0; k < x.plano.colunas.size(); ++k) {
                db::Param p = bloco.paramAt(g->colunas[j][k], 0);
                const db::Field f = tabela.field(x.plano.colunas[k]);
                if (f.isNull())
                    p.clear();
                else
                    p.setFromField(f);
            }
            descartaLinhaNova();
        } catch (const std::exception &) {
            descartaLinhaNova();
            feito.sozinha = membros.empty();
            break;
        }
        m_vista.retira(x.m.arquivo);   // taken up
        membros.push_back(std::move(x));
    }
    if (membros.empty())
        return feito;
    db::Query &bloco = *g->consulta;
    const int n = int(membros.size());
    try {
        // Sections left over from a larger run go empty.
        for (int j = n; j < g->usadas; ++j) {
            bloco.paramAt(g->chave[size_t(j)], 0).clear();
            if (!g->codBarras.empty())
                bloco.paramAt(g->codBarras[size_t(j)], 0).clear();
            for (int c : g->colunas[size_t(j)])
                bloco.paramAt(c, 0).clear();
        }
        g->usadas = n;
        bloco.paramAt(g->n, 0).setAsInteger(n);
        if (!m_registro.basePDV().inTransaction())
            m_registro.basePDV().startTransaction();
        bloco.execSingleton();
    } catch (const std::exception &e) {
        // The statement undid itself.
        m_grupos.erase(forma);
        m_formasSemGrupo.insert(forma);
        if (!m_registro.basePDV().connected()) {
            Membro &x = membros.front();
            if (const auto *erroDoBanco = dynamic_cast<const db::Error *>(&e)) {
                QString msg = erroDoBanco->message();
                tiraLinhaDoBloco(msg);
                falhaDaEntrada(x.m, x.relato, db::Error(msg, *erroDoBanco));
            } else {
                falhaDaEntrada(x.m, x.relato, e);
            }
            m_vista.update();
            feito.falhou = true;
            return feito;
        }
        devolve(0);
        feito.sozinha = true;
        return feito;
    }
    const int feitas = int(bloco.outputInteger(0).value_or(0));
    const qint64 erro = bloco.outputInteger(1).value_or(0);
    for (int j = 0; j < feitas && j < n; ++j) {
        Membro &x = membros[size_t(j)];
        x.relato.feito = fila::Feito(bloco.outputInteger(2 + 2 * j).value_or(1));
        x.relato.apagadas = int(bloco.outputInteger(3 + 2 * j).value_or(0));
        x.relato.ateAFalha = -1;
        contaOQueFez(x.m, x.plano, x.relato);
        entraNoLote(x.m, x.relato);
        ++feito.aplicadas;
    }
    if (feitas < n) {
        const Membro &x = membros[size_t(feitas)];
        if (erro != 0 && codigoDeRegistroEmUso(erro)) {
            // As falhaDaEntrada says a row in use, the batch before it
            // committed.
            if (!m_lote.empty() && !fechaLote()) {
                feito.loteFalhou = true;
                return feito;
            }
            m_entradaEmUso = true;
            ++m_falhas;
            avisaRegistroEmUso(m_diario, m_registro.pdvDaOperacao(), x.m.nome);
            m_vista.update();
            feito.emUso = true;
            return feito;
        }
        devolve(size_t(feitas));
        feito.sozinha = true;
    }
    if (!m_lote.empty() && (int(m_lote.size()) >= m_loteMaximo || m_loteDesde.elapsed() >= 200) && !fechaLote())
        feito.loteFalhou = true;
    return feito;
}

// The block's parameters C0, C1... stand for the row's columns: an error
// names the column, and the block's line it names tells which statement
// failed.
void AplicadorDaFila::executaBloco(const PlanoDaMudanca &plano, RelatoDaEntrada &relato)
{
    db::Query &tabela = m_registro.tabelaPDV();
    const auto colunas = [&](QString msg) {
        static const QRegularExpression re(QStringLiteral("parâmetro C(\\d+)\\b"));
        QRegularExpressionMatch x;
        while ((x = re.match(msg)).hasMatch()) {
            const size_t k = x.captured(1).toUInt();
            const QString c = k < plano.colunas.size() ? tabela.fieldName(plano.colunas[k]) : x.captured(0).mid(10);
            msg.replace(x.capturedStart(0), x.capturedLength(0), QStringLiteral("campo ") + c);
        }
        return msg;
    };
    db::Query &bloco = *plano.bloco;
    try {
        if (plano.produtos)
            bloco.param(QStringLiteral("COD_BARRAS")).setAsString(plano.codBarras);
        for (size_t k = 0; k < plano.colunas.size(); ++k) {
            db::Param p = bloco.param(QStringLiteral("C%1").arg(k));
            const db::Field f = tabela.field(plano.colunas[k]);
            if (f.isNull())
                p.clear();
            else
                p.setFromField(f);
        }
    } catch (const db::Error &e) {
        relato.ateAFalha = relato.antesDoPost;
        db::Error comColuna(colunas(e.message()), e.gdsCode());
        comColuna.setBanco(e.banco());
        throw comColuna;
    }
    try {
        bloco.execSingleton();
    } catch (db::Error &e) {
        QString msg = colunas(e.message());
        const int l = tiraLinhaDoBloco(msg);
        // The in-place update gives a row that other rows reference a new
        // key (the file's key column or bar code holds another value): the
        // statement undid itself, and the row stays as the deletes do.
        constexpr long kChaveEstrangeira = 335544466;   // isc_foreign_key
        if (l > 0 && l == plano.linhaGrava && e.gdsCode() == kChaveEstrangeira) {
            relato.feito = fila::Feito::Mantida;
            if (tabela.state() == db::RecordState::Insert)
                tabela.cancel();
            return;
        }
        relato.ateAFalha = l > 0 && (l == plano.linhaInsert || l == plano.linhaGrava) ? relato.antesDoPost
                           : l > 0 && l == plano.linhaCodBarras                     ? relato.antesDoCodBarras
                                                                                    : relato.antesDaChave;
        throw db::Error(msg, e);
    }
    const std::optional<qint64> feito = bloco.outputCount() > 0 ? bloco.outputInteger(0) : std::nullopt;
    const std::optional<qint64> apagadas = bloco.outputCount() > 1 ? bloco.outputInteger(1) : std::nullopt;
    relato.feito = fila::Feito(feito.value_or(1));
    relato.apagadas = int(apagadas.value_or(0));
    if (tabela.state() == db::RecordState::Insert)
        tabela.cancel();   // the row went with the block
}

namespace {

QString plural(int n, const QString &um, const QString &varios)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? um : varios);
}

} // namespace

// The entry's lines say what the PDV got: a row changed in place is not
// "inserted", and a product's bar code deleted nothing.
void AplicadorDaFila::contaOQueFez(const Mudanca &m, const PlanoDaMudanca &plano, RelatoDaEntrada &relato)
{
    if (relato.feito == fila::Feito::Mantida) {
        relato.mantida = linhaDaMantida(m, plano);
        return;
    }
    if (!m.substitui)
        return;
    const bool alterada = relato.feito == fila::Feito::Alterada;
    if (alterada && relato.linhaInserindo >= 0) {
        relato.linhas[relato.linhaInserindo].texto =
            QStringLiteral("ALTERANDO NO LUGAR O REGISTRO QUE O PDV JÁ TEM NA TABELA (AS COLUNAS DO ARQUIVO; AS OUTRAS FICAM COMO ESTÃO)");
        relato.linhas[relato.linhaInserindoTopo].texto =
            Diario::carimbo(QStringLiteral(" - ALTERANDO REGISTRO NA TABELA DO CAIXA: ") + m.nome.tabela);
    }
    if (relato.linhaFeitoCodBarras >= 0)
        relato.linhas[relato.linhaFeitoCodBarras].texto =
            QStringLiteral("FEITO: ")
            + (alterada ? QStringLiteral("O PRODUTO FOI ALTERADO NO LUGAR (COD_BARRAS = %1); NENHUM PRODUTO FOI APAGADO")
                        : QStringLiteral("NOVO PRODUTO INSERIDO (COD_BARRAS = %1); NENHUM PRODUTO FOI APAGADO"))
                  .arg(plano.codBarras);
    if (relato.apagadas > 0 && relato.antesDoPost >= 0) {
        relato.linhas.insert(relato.antesDoPost,
                             {false,
                              plural(relato.apagadas, QStringLiteral("REGISTRO REPETIDO DA CHAVE, QUE NADA REFERENCIA, FOI APAGADO"),
                                     QStringLiteral("REGISTROS REPETIDOS DA CHAVE, QUE NADA REFERENCIA, FORAM APAGADOS")),
                              {}});
        ++relato.antesDoPost;
    }
}

// The rows of the key that other rows reference name the tables whose rows
// do (asked only when a block kept a row).
QString AplicadorDaFila::linhaDaMantida(const Mudanca &m, const PlanoDaMudanca &plano)
{
    const QString k = QStringLiteral("X.") + db::quoteIdentifier(m.nome.campo.toUpper()) + QStringLiteral(" = ")
                      + (plano.chaveParametro ? QStringLiteral(":CHAVE") : plano.literal)
                      + (plano.produtos ? QStringLiteral(" AND X.COD_BARRAS IS DISTINCT FROM :COD_BARRAS") : QString());
    QStringList tabelas;
    try {
        tabelas = referencias().tablesReferencingRow(m_registro.basePDV(), m.nome.tabela.toUpper(), QStringLiteral("X"), k,
                                                     [&](db::Query &q) {
                                                         if (plano.chaveParametro)
                                                             q.param(QStringLiteral("CHAVE")).setAsString(m.nome.codigo);
                                                         if (plano.produtos)
                                                             q.param(QStringLiteral("COD_BARRAS")).setAsString(plano.codBarras);
                                                     });
    } catch (const db::Error &) {
        // The line is said all the same, without the tables.
    }
    const QString quem = tabelas.isEmpty()      ? QStringLiteral("OUTRAS TABELAS DO PDV TÊM")
                         : tabelas.size() == 1 ? QStringLiteral("A TABELA %1 TEM").arg(tabelas.first())
                                               : QStringLiteral("AS TABELAS %1 TÊM").arg(tabelas.join(QStringLiteral(", ")));
    const QString porque = m.substitui && plano.produtos
                               ? QStringLiteral(" (O ARQUIVO APAGARIA O PRODUTO OU TROCARIA O SEU CÓDIGO DE BARRAS %1)")
                                     .arg(plano.codBarras)
                               : m.substitui ? QStringLiteral(" (O ARQUIVO APAGARIA O REGISTRO OU TROCARIA A SUA CHAVE)")
                                             : QString();
    return QStringLiteral(" - O REGISTRO %1 = %2 DA TABELA %3 FICA NO %4: %5 REGISTROS QUE DEPENDEM DELE%6. "
                          "NADA FOI ALTERADO; O ARQUIVO %7 SAI DA FILA PARA A PASTA SQL_ERROR.")
        .arg(m.nome.campo, m.nome.codigo, m.nome.tabela, descreveAlvo(), quem, porque, m.arquivo);
}

void AplicadorDaFila::entraNoLote(const Mudanca &m, const RelatoDaEntrada &relato)
{
    // Written, taken out of the queue and reported at the commit.
    m_lote.push_back({m.caminho, m.arquivo, m.conteudo, m.substitui, relato.linhas,
                      !relato.mantida.isEmpty() ? relato.antesDaChave : m.substitui ? relato.antesDoPost : -1,
                      relato.mantida});
    m_vista.retira(m.arquivo);
    if (m_lote.size() == 1)
        m_loteDesde.start();
}

bool AplicadorDaFila::retiraNoLote(const Mudanca &m, RelatoDaEntrada &relato)
{
    entraNoLote(m, relato);
    if (int(m_lote.size()) >= m_loteMaximo || m_loteDesde.elapsed() >= 200)
        return fechaLote();
    return true;
}

bool AplicadorDaFila::retiraEntrada(const Mudanca &m, RelatoDaEntrada &relato)
{
    QString motivo;
    const Retirada retirada = tiraDaFila(m.caminho, m.conteudo, m.substitui, &motivo);
    if (retirada == Retirada::Preso) {
        if (!m.jaAplicada)
            m_aplicadosNaoApagados.append({m.caminho, m.conteudo});
        throw arquivoPreso(m.caminho, motivo);
    }
    if (m.jaAplicada) {
        for (int i = 0; i < m_aplicadosNaoApagados.size(); ++i)
            if (m_aplicadosNaoApagados.at(i).caminho == m.caminho) {
                m_aplicadosNaoApagados.removeAt(i);
                break;
            }
    }
    if (retirada == Retirada::Substituido)
        relato.fim(QStringLiteral("O ARQUIVO FOI SUBSTITUÍDO DURANTE O ENVIO: A VERSÃO NOVA CONTINUA NA FILA."));
    relato.fim(QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!"));
    relato.fim(QStringLiteral("---------------------------------***"));
    escreveLinhas(relato.linhas, -1);
    ++m_entradasAplicadas;
    return retirada == Retirada::Apagado;
}

void AplicadorDaFila::descartaLinhaNova()
{
    try {
        if (m_registro.tabelaPDV().state() == db::RecordState::Insert)
            m_registro.tabelaPDV().cancel();
    } catch (const std::exception &) {
    }
}

void AplicadorDaFila::falhaDaEntrada(const Mudanca &m, RelatoDaEntrada &relato, const std::exception &e)
{
    descartaLinhaNova();
    // The failing statement undid itself: the entries before it stand in
    // the batch and are committed first.
    const bool loteGravado = m_lote.empty() || fechaLote();
    const auto *erroDoBanco = dynamic_cast<const db::Error *>(&e);
    if (loteGravado && erroDoBanco && erroDoBanco->isLockConflict()) {
        // Not a fault of the file: the entry stays queued for a later try (a
        // one-shot command still ends with status 1).
        m_entradaEmUso = true;
        ++m_falhas;
        avisaRegistroEmUso(m_diario, m_registro.pdvDaOperacao(), m.nome);
        return;
    }
    escreveLinhas(relato.linhas, relato.ateAFalha);
    relataFalhaDaEntrada(m.arquivo, e);
}

void AplicadorDaFila::escreveLinha(const LinhaDoLog &l)
{
    if (l.topo)
        m_diario.eventoTopo(l.texto);
    else
        m_diario.eventoFim(l.texto);
    if (!l.erro.isEmpty())
        m_diario.erro(l.erro);
}

void AplicadorDaFila::escreveLinhas(const QList<LinhaDoLog> &linhas, int quantas)
{
    const Diario::Juntas juntas(m_diario);
    for (int i = 0; i < linhas.size() && (quantas < 0 || i < quantas); ++i)
        escreveLinha(linhas.at(i));
}

QString AplicadorDaFila::descreveAlvo()
{
    return descreveBancoDoPdv(m_registro.pdvDaOperacao().nome, m_registro.basePDV().database());
}

void AplicadorDaFila::relataFalhaDaEntrada(const QString &arquivo, const std::exception &e)
{
    const QString texto = textoDoErro(e);
    m_diario.eventoFim(QStringLiteral("ERRO AO EXECUTAR COMANDO. ") + texto);
    QString umaLinha = texto;
    umaLinha.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_diario.erro(QStringLiteral(" - ERRO AO EXECUTAR COMANDO. ") + descreveAlvo()
                  + (arquivo.isEmpty() ? QString() : QStringLiteral(", ARQUIVO ") + arquivo) + QStringLiteral(": ")
                  + umaLinha);
    anotaFalhaDoArquivo(arquivo, umaLinha);
}

bool AplicadorDaFila::fechaLote()
{
    if (m_lote.empty())
        return true;
    std::vector<EntradaNoLote> lote = std::move(m_lote);
    m_lote.clear();
    try {
        // A connection lost meanwhile took the batch's transaction with it
        // (the layer would connect again and commit nothing).
        if (!m_registro.basePDV().connected() || !m_registro.basePDV().inTransaction())
            throw db::Error(QStringLiteral("A conexão com o PDV foi perdida antes da gravação do lote ")
                            + m_registro.basePDV().database());
        m_registro.basePDV().commitRetaining();
    } catch (const std::exception &e) {
        // Nothing of the batch is in the PDV: its files stay in the queue
        // and are applied again. The first of them carries the error, with
        // its lines up to its success line.
        try {
            m_registro.basePDV().rollback();
        } catch (const std::exception &) {
        }
        escreveLinhas(lote.front().linhas, lote.front().antesDoSucesso);
        relataFalhaDaEntrada(lote.front().nome, e);
        m_vista.update();
        return false;
    }
    bool tudo = true;
    bool releLista = false;
    // The batch's lines go to the log file together.
    const Diario::Juntas juntas(m_diario);
    for (EntradaNoLote &a : lote) {
        // A kept entry put nothing in the PDV: its row stays, and so does
        // every row of the PDV; its file goes to SQL_ERROR and the queue
        // goes on.
        const bool mantida = !a.mantida.isEmpty();
        escreveLinhas(a.linhas, mantida ? a.antesDoSucesso : -1);
        if (mantida) {
            m_diario.erro(a.mantida);
            m_diario.evento(a.mantida);
        }
        QString motivo;
        const Retirada retirada = mantida ? paraSqlError(a.caminho, a.conteudo, a.tipoA, a.mantida, &motivo)
                                          : tiraDaFila(a.caminho, a.conteudo, a.tipoA, &motivo);
        if (retirada == Retirada::Preso) {
            if (mantida) {
                relataFalhaDaEntrada(a.nome, Erro(QStringLiteral("NÃO FOI POSSÍVEL TIRAR O ARQUIVO ") + a.caminho
                                                  + QStringLiteral(" DA FILA (") + motivo + QStringLiteral(").")));
            } else {
                m_aplicadosNaoApagados.append({a.caminho, a.conteudo});
                relataFalhaDaEntrada(a.nome, arquivoPreso(a.caminho, motivo));
            }
            tudo = false;
            releLista = true;
            continue;
        }
        if (retirada == Retirada::Substituido) {
            m_diario.eventoFim(QStringLiteral("O ARQUIVO FOI SUBSTITUÍDO DURANTE O ENVIO: A VERSÃO NOVA CONTINUA NA FILA."));
            releLista = true;
        }
        if (!mantida) {
            m_diario.eventoFim(QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!"));
            ++m_entradasAplicadas;
        }
        m_diario.eventoFim(QStringLiteral("---------------------------------***"));
    }
    if (releLista)
        m_vista.update();
    return tudo;
}

void AplicadorDaFila::abandonaLote()
{
    if (m_lote.empty())
        return;
    m_lote.clear();
    try {
        if (m_registro.basePDV().inTransaction())
            m_registro.basePDV().rollback();
    } catch (const std::exception &) {
    }
    m_vista.update();
}

void AplicadorDaFila::anotaFalhaDoArquivo(const QString &arquivo, const QString &motivo)
{
    const QString pdv = m_registro.pdvDaOperacao().nome;
    const std::lock_guard trava(m_falhasDeArquivos->mutex);
    auto &falhas = m_falhasDeArquivos->porCaminho;
    // Files that left the queue since they failed are forgotten.
    for (auto it = falhas.begin(); it != falhas.end();) {
        if (QFileInfo::exists(it.key()))
            ++it;
        else
            it = falhas.erase(it);
    }
    if (arquivo.isEmpty() || m_vista.directory().isEmpty())
        return;
    m_ultimaFalha = m_vista.directory() + QLatin1Char('/') + arquivo;
    const QFileInfo fi(m_ultimaFalha);
    FalhasDeArquivos::Falha &f = falhas[m_ultimaFalha];
    // A file written again since it failed is a new one: the operator is told again.
    if (f.versao != fi.lastModified() || f.tamanho != fi.size())
        f.avisada = false;
    f.pdv = pdv;
    f.motivo = motivo;
    f.versao = fi.lastModified();
    f.tamanho = fi.size();
}

void AplicadorDaFila::reapontaConexaoPdv(const QString &caminho)
{
    m_registro.sqlPDV().close();
    m_registro.tabelaPDV().close();
    m_registro.basePDV().disconnect();
    m_registro.basePDV().setDatabase(caminho);
}

} // namespace sinc
