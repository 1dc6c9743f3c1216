// Change queue: queue folders, the applier (aplicaEntrada and its steps) and
// the queue view.
#include "queue/fila.h"
#include "core/erro.h"

#include "queue/arquivo.h"
#include "platform/arquivos.h"
#include "platform/erro.h"

#include <QDir>
#include <QDirIterator>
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

} // namespace

Fila::Fila(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda,
           Registro &registro, Temporizadores &timers)
    : m_op(op), m_config(config), m_diario(diario), m_ocupacao(ocupacao), m_retaguarda(retaguarda),
      m_registro(registro), m_timers(timers), m_empresa(retaguarda), m_empresa2(retaguarda),
      m_comandoRetaguarda(retaguarda)
{
    m_empresa.setSql({QStringLiteral("select * from empresa")});
    m_empresa2.setSql({QStringLiteral("select * from empresa_2")});
    m_empresa.afterPost = [this](db::Query &q) {
        enfileiraLinha(QStringLiteral("A"), q, QStringLiteral("EMPRESA"), QStringLiteral("CODIGO"),
                       m_empresa.field(QStringLiteral("CODIGO")).asString());
    };
    m_empresa2.afterPost = [this](db::Query &q) {
        enfileiraLinha(QStringLiteral("A"), q, QStringLiteral("EMPRESA_2"), QStringLiteral("CODIGO"),
                       m_empresa2.field(QStringLiteral("CODIGO")).asString());
    };
    registro.confereMudancaDeNome = [this](const Registro::MudancaDeNome &m) { confereMudancaDeNome(m); };
    registro.mudaNome = [this](const Registro::MudancaDeNome &m) { moveFila(m); };
}

void Fila::reinicia()
{
    m_ultimoArquivoErro = 4588;
}

// ---- queue folders ----------------------------------------------------------

QString Fila::pastaFila(const QString &nome) const
{
    const QString base = raizFila(m_config);
    return nome.isEmpty() ? base : base + QLatin1Char('/') + nome;
}

bool Fila::nomePastaValido(const QString &nome)
{
    return fila::nomePastaValido(nome);
}

QString Fila::avisoNomePasta(const QString &nome)
{
    return QStringLiteral(" - NOME DE PDV INVÁLIDO PARA PASTA DA FILA: \"") + nome
           + QStringLiteral("\". PDV IGNORADO (NENHUMA PASTA OU ARQUIVO FOI CRIADO).");
}

// The queue folder (and its "SQL_ERROR") of the register's current row. A
// name that cannot be a single folder below the queue root would create
// folders elsewhere: such a PDV gets no folder (its queue cannot exist
// either), but it is pinged like every other one. A folder that cannot be
// made is that PDV's trouble alone: it is logged and the pass goes on.
void Fila::criaPastaFila()
{
    const QString nome = m_registro.cadastro().field(QStringLiteral("NOME")).asString();
    if (nome.trimmed().isEmpty())
        return;
    if (!nomePastaValido(nome)) {
        avisaNomePasta(nome);
        return;
    }
    const QString pasta = pastaFila(nome) + QStringLiteral("/SQL_ERROR");
    if (!QDir().mkpath(pasta))
        logPastaFilaFalhou(nome, pasta);
}

namespace {

// Files below a folder, at any depth and of any name (the queue's own hidden
// ones too: an entry on its way out is an entry).
int arquivosAbaixo(const QString &pasta)
{
    int n = 0;
    QDirIterator it(pasta, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Removes a folder that holds only empty folders; false when anything is in it.
bool removePastasVazias(const QString &pasta)
{
    QDir d(pasta);
    for (const QString &sub : d.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!removePastasVazias(d.filePath(sub)))
            return false;
    return QDir().rmdir(pasta);
}

QString arquivos(int n)
{
    return n == 1 ? QStringLiteral("1 ARQUIVO") : QStringLiteral("%1 ARQUIVOS").arg(n);
}

} // namespace

void Fila::confereMudancaDeNome(const Registro::MudancaDeNome &m)
{
    if (m.antigo.trimmed().isEmpty() || !nomePastaValido(m.antigo))
        return;   // no folder of its own
    const QString velha = pastaFila(m.antigo);
    const int n = QFileInfo(velha).isDir() ? arquivosAbaixo(velha) : 0;
    if (n == 0)
        return;   // nothing waits: the new folder is made as for any PDV
    const QString inicio = QStringLiteral("O PDV \"%1\" TEM %2 NA PASTA DA FILA %3, QUE IRIAM PARA A PASTA DO NOME NOVO. ")
                               .arg(m.antigo, arquivos(n), QDir::toNativeSeparators(velha));
    const QString fim = QStringLiteral(" O NOME NÃO FOI MUDADO.");
    if (!nomePastaValido(m.novo))
        throw db::Error(inicio + QStringLiteral("MAS \"%1\" NÃO PODE SER NOME DE PASTA.").arg(m.novo) + fim);
    const QString nova = pastaFila(m.novo);
    const QFileInfo fi(nova);
    if (!fi.exists())
        return;
    if (fi.canonicalFilePath() == QFileInfo(velha).canonicalFilePath())
        return;   // the same folder (a change of case where names ignore it)
    if (!fi.isDir())
        throw db::Error(inicio + QStringLiteral("MAS A PASTA %1 NÃO PODE SER CRIADA: JÁ EXISTE UM ARQUIVO COM ESSE NOME.")
                                     .arg(QDir::toNativeSeparators(nova))
                        + fim);
    if (const int outros = arquivosAbaixo(nova))
        throw db::Error(inicio + QStringLiteral("MAS A PASTA %1 JÁ EXISTE E TEM %2 DELA.")
                                     .arg(QDir::toNativeSeparators(nova), arquivos(outros))
                        + fim);
}

void Fila::moveFila(const Registro::MudancaDeNome &m)
{
    if (m.antigo.trimmed().isEmpty() || !nomePastaValido(m.antigo) || !nomePastaValido(m.novo))
        return;
    const QString velha = pastaFila(m.antigo);
    const QString nova = pastaFila(m.novo);
    const int n = QFileInfo(velha).isDir() ? arquivosAbaixo(velha) : 0;
    if (n == 0)
        return;
    const bool mesma = QFileInfo(nova).exists() && QFileInfo(nova).canonicalFilePath() == QFileInfo(velha).canonicalFilePath();
    QString motivo;
    // What the check found empty: its empty folders (an SQL_ERROR made by the
    // watchdog) give way, anything else stops the move.
    if (!mesma && QFileInfo(nova).isDir() && !removePastasVazias(nova))
        motivo = QStringLiteral("A PASTA %1 NÃO ESTÁ VAZIA").arg(QDir::toNativeSeparators(nova));
    else if (const int erro = plataforma::arquivos::renomeia(QFile::encodeName(velha).toStdString(),
                                                             QFile::encodeName(nova).toStdString()))
        motivo = QString::fromLocal8Bit(plataforma::descreveErro(erro));
    if (!motivo.isEmpty())
        throw db::Error(QStringLiteral("NÃO FOI POSSÍVEL MOVER A FILA DO PDV \"%1\" (%2) DE %3 PARA %4: %5.")
                            .arg(m.antigo, arquivos(n), QDir::toNativeSeparators(velha), QDir::toNativeSeparators(nova),
                                 motivo));
    m_diario.evento(QStringLiteral(" - A FILA DO PDV %1 FOI PARA A PASTA DO NOME NOVO \"%2\": %3 DE %4 PARA %5.")
                        .arg(m.codigo, m.novo, arquivos(n), QDir::toNativeSeparators(velha),
                             QDir::toNativeSeparators(nova)));
}

// A PDV skipped for its name is said in both logs: its changes cannot be
// queued or delivered until the name is mended.
void Fila::avisaNomePasta(const QString &nome)
{
    const QString linha = avisoNomePasta(nome);
    m_diario.evento(linha);
    m_diario.erro(linha);
}

// ---- applier ----------------------------------------------------------------

QString Fila::TextoAteOcorrer(const QString &texto, const QString &oqueocorrer)
{
    return fila::textoAte(texto, oqueocorrer);
}

bool Fila::isnum(const QString &a)
{
    double v = 0;
    return !a.isEmpty() && db::text::toDouble(a, &v);
}

namespace {

// A type "A" file on its way out of the queue waits under a hidden name in
// its folder: "." + its name + this suffix.
const QString kSufixoRetirado = QStringLiteral(".retirado");

QString nomeRetirado(const QString &caminho)
{
    const QFileInfo fi(caminho);
    return fi.path() + QStringLiteral("/.") + fi.fileName() + kSufixoRetirado;
}

// Puts a file back under its name unless a newer file took the name meanwhile
// (then the newer one stands for the row and the older one is dropped).
// False when it could do neither.
bool devolve(const QString &retirado, const QString &caminho)
{
    if (QFile::rename(retirado, caminho))   // never over an existing file
        return true;
    return QFileInfo::exists(caminho) && QFile::remove(retirado);
}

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

} // namespace

void Fila::restauraRetirados(const QString &pasta)
{
    if (pasta.isEmpty() || m_pastasRestauradas.contains(pasta))
        return;
    bool tudo = true;
    const QDir d(pasta);
    const QStringList nomes = d.entryList(QStringList{QStringLiteral(".*") + kSufixoRetirado},
                                          QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &n : nomes) {
        if (n.size() <= 1 + kSufixoRetirado.size())
            continue;   // no name inside: not one of ours
        const QString original = n.mid(1, n.size() - 1 - kSufixoRetirado.size());
        if (!devolve(d.filePath(n), d.filePath(original)))
            tudo = false;
    }
    if (tudo)
        m_pastasRestauradas.insert(pasta);
}

// The table and the key column of the name must be a table of the PDV and a
// column of it: anything else (a number, a context variable such as
// CURRENT_USER, a column of another table) would make the key delete match
// rows it was never meant to touch. What the PDV says about the column is
// asked once per table and column for the database the PDV connection points
// at (a queue drains thousands of files of a few tables; the catalogue does
// not change under it).
const fila::ColunaChave &Fila::colunaChave(const QString &tabela, const QString &campo)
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

void Fila::esqueceComandosDaFila()
{
    m_colunasChave.clear();
    m_colunasChaveBase.clear();
    m_apagaChave.clear();
    m_blocos.clear();
}

// Deletes the rows whose key column holds the key value. The statement with
// the value as a literal is prepared anew for every value; where a parameter
// compares exactly as that literal does (digits into an integer column, a
// quoted text that fits a text column), one prepared statement per table and
// key column serves every file.
void Fila::apagaPelaChave(const QString &tabela, const QString &campo, const QString &codigo,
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

// One entry is one unit of work on the PDV: the key delete, the new row and
// (for CAD_PRODUTOS) the bar-code delete are committed together, and the file
// leaves the queue only after that commit (see tiraDaFila). Any failure undoes
// the entry's change, so the PDV keeps its old row and the file stays in the
// queue. Where the change is one statement (a block for a type "A" file whose
// key goes as a parameter), it joins the open batch of entries (fechaLote);
// otherwise the batch is committed first and the entry is its own unit.
//
// If the file cannot be deleted after the commit, the entry fails (the queue
// stops on it) but the change is in the PDV; the file is remembered with its
// content, and while it holds the same bytes later calls only retry the
// delete instead of applying it again. Applying it again would be harmless
// (delete and insert of the same row) but would rewrite the row every cycle.
bool Fila::aplicaEntrada(int indice)
{
    const bool renova = std::exchange(m_renovaTabela, false);
    pump();
    m_entradaEmUso = false;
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

        if (m.jaAplicada) {
            if (!fechaLote())
                throw LoteNaoGravado{};
            relato.fim(QStringLiteral("ARQUIVO JÁ APLICADO NO PDV; APENAS TENTANDO APAGÁ-LO."));
            saiu = retiraEntrada(m, relato);
            resultado = true;
        } else {
            const PlanoDaMudanca plano = planeja(m, relato, renova);
            if (aplica(plano, m, relato))
                return retiraNoLote(m, relato);
            saiu = retiraEntrada(m, relato);
            resultado = true;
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

Mudanca Fila::leMudanca(const QString &caminho)
{
    Mudanca m;
    m.caminho = caminho;
    m.arquivo = QFileInfo(caminho).fileName();
    m.nome = fila::leNome(m.arquivo);
    m.substitui = m.nome.tipo == QLatin1String("A");
    if (m.substitui)
        m.conteudo = fila::leBytes(caminho);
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

PlanoDaMudanca Fila::planeja(const Mudanca &m, RelatoDaEntrada &relato, bool renovaTabela)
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
    plano.forma = fila::formaDaMudanca(m.substitui, fila::chaveComoParametro(coluna, nome.codigo, plano.literal));
    plano.produtos = m.substitui && nome.tabela == QLatin1String("CAD_PRODUTOS");
    if (m.substitui)
        preparaLinha(m, plano, relato, renovaTabela);
    if (plano.forma == fila::Forma::Bloco && !preparaBloco(m, plano))
        plano.forma = fila::Forma::Comandos;
    return plano;
}

// The new row of a type "A" file goes into tabelaPDV(), opened empty on its
// table: the row's columns are set from the file's lines as the PDV's
// columns take them, and each line says what the PDV gets.
void Fila::preparaLinha(const Mudanca &m, PlanoDaMudanca &plano, RelatoDaEntrada &relato, bool renovaTabela)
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
        }
        relato.topo(QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ") + nomeTabela);
    }
    tabela.insert();
    relato.fim(QStringLiteral("INSERINDO NOVO REGISTRO NA TABELA"));
    preencheLinha(m, plano, relato);
    relato.topo(QStringLiteral(" - INSERINDO REGISTROS NA TABELA DO CAIXA: ") + nomeTabela);

    if (plano.produtos) {
        relato.fim(QStringLiteral("FORÇANDO APAGAR O REGISTRO USANDO O CODIGO INTERNO DO PRODUTO PARA EVITAR ESTOURO DA CHAVE..."));
        relato.antesDoCodBarras = int(relato.linhas.size());
        if (plano.codBarras.isEmpty()) {
            relato.ateAFalha = relato.antesDoCodBarras;
            throw Erro(QStringLiteral("Arquivo de CAD_PRODUTOS sem valor para COD_BARRAS"));
        }
        relato.fim(QStringLiteral("FEITO: ") + fila::kApagaCodBarras);
    }
    relato.antesDoPost = int(relato.linhas.size());
    relato.topo(QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. ") + m_registro.pdvDaOperacao().nome);
}

void Fila::preencheLinha(const Mudanca &m, PlanoDaMudanca &plano, RelatoDaEntrada &relato)
{
    db::Query &tabela = m_registro.tabelaPDV();
    const QStringList linhas = fila::decodifica(m.conteudo);
    const int colEmpresa = plano.produtos ? tabela.fieldIndex(QStringLiteral("EMPRESA")) : -1;
    for (const QString &escrita : linhas) {
        const fila::Linha linha = fila::leLinha(escrita);
        try {
            if (plano.produtos) {
                if (colEmpresa >= 0)
                    plano.colunas.push_back(colEmpresa);
                tabela.field(QStringLiteral("EMPRESA")).setAsString(QStringLiteral("1"));
                if (linha.campo == QLatin1String("COD_BARRAS"))
                    plano.codBarras = linha.valor;
            }
            // A column named is sent with the row even when its value does
            // not convert (it then keeps its value).
            const int col = tabela.fieldIndex(linha.campo);
            if (col >= 0)
                plano.colunas.push_back(col);
            db::Field campo = tabela.field(linha.campo);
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
    std::sort(plano.colunas.begin(), plano.colunas.end());
    plano.colunas.erase(std::unique(plano.colunas.begin(), plano.colunas.end()), plano.colunas.end());
}

// The block of a type "A" file, prepared once per shape (table, key column,
// columns of the row) and kept while the connection points at this PDV.
bool Fila::preparaBloco(const Mudanca &m, PlanoDaMudanca &plano)
{
    db::Query &tabela = m_registro.tabelaPDV();
    QStringList colunas;
    for (int c : plano.colunas)
        colunas << tabela.fieldName(c);
    const QString forma = m.nome.tabela.toUpper() + QLatin1Char('|') + m.nome.campo.toUpper()
                          + (plano.produtos ? QStringLiteral("|P|") : QStringLiteral("||")) + colunas.join(QLatin1Char('|'));
    if (m_blocos.size() >= 64 && !m_blocos.count(forma))
        m_blocos.clear();   // many shapes: start over
    BlocoPreparado &b = m_blocos[forma];
    if (!b.consulta) {
        const fila::Bloco bloco = fila::blocoDaMudanca(m.nome.tabela, m.nome.campo, plano.produtos, colunas);
        b.consulta = std::make_unique<db::Query>(m_registro.basePDV());
        b.consulta->setSql(bloco.texto);
        b.linhaCodBarras = bloco.linhaCodBarras;
        b.linhaInsert = bloco.linhaInsert;
    }
    plano.linhaCodBarras = b.linhaCodBarras;
    plano.linhaInsert = b.linhaInsert;
    try {
        if (!m_registro.basePDV().inTransaction())
            m_registro.basePDV().startTransaction();
        b.consulta->param(QStringLiteral("CHAVE")).setAsString(m.nome.codigo);   // prepares
        plano.bloco = b.consulta.get();
        return true;
    } catch (const std::exception &) {
        // A block the PDV does not take (a column it cannot declare, a
        // message too large): this entry goes by single statements. A lost
        // connection fails there too.
        m_blocos.erase(forma);
        return false;
    }
}

bool Fila::aplica(const PlanoDaMudanca &plano, const Mudanca &m, RelatoDaEntrada &relato)
{
    if (plano.forma == fila::Forma::Comandos) {
        executaComandos(plano, m, relato);
        return false;
    }
    if (!m_registro.basePDV().inTransaction())
        m_registro.basePDV().startTransaction();
    if (plano.forma == fila::Forma::Apaga)
        apagaPelaChave(m.nome.tabela, m.nome.campo, m.nome.codigo, plano.literal);
    else
        executaBloco(plano, relato);
    relato.ateAFalha = -1;
    return true;
}

// The block's parameters C0, C1... stand for the row's columns: an error
// names the column, and the block's line it names tells which statement
// failed.
void Fila::executaBloco(const PlanoDaMudanca &plano, RelatoDaEntrada &relato)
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
        bloco.execSql();
    } catch (db::Error &e) {
        QString msg = colunas(e.message());
        const int l = tiraLinhaDoBloco(msg);
        relato.ateAFalha = l == plano.linhaInsert                         ? relato.antesDoPost
                           : l == plano.linhaCodBarras && l > 0 ? relato.antesDoCodBarras
                                                                : relato.antesDaChave;
        throw db::Error(msg, e);
    }
    tabela.cancel();   // the row went with the block
}

// More than one statement: the batch goes first, then this entry as a unit
// of its own, rolled back as a whole.
void Fila::executaComandos(const PlanoDaMudanca &plano, const Mudanca &m, RelatoDaEntrada &relato)
{
    if (!fechaLote())
        throw LoteNaoGravado{};
    db::Connection &base = m_registro.basePDV();
    if (!base.inTransaction())
        base.startTransaction();
    try {
        relato.ateAFalha = relato.antesDaChave;
        apagaPelaChave(m.nome.tabela, m.nome.campo, m.nome.codigo, plano.literal);
        if (plano.produtos) {
            relato.ateAFalha = relato.antesDoCodBarras;
            m_registro.sqlPDV().close();
            m_registro.sqlPDV().setSql({fila::kApagaCodBarras});
            m_registro.sqlPDV().param(QStringLiteral("COD_BARRAS")).setAsString(plano.codBarras);
            m_registro.sqlPDV().execSql();
        }
        relato.ateAFalha = relato.antesDoPost;
        m_registro.tabelaPDV().post();
        relato.ateAFalha = -1;
        base.commitRetaining();
    } catch (...) {
        descartaLinhaNova();
        try {
            base.rollback();
        } catch (const std::exception &) {
        }
        throw;
    }
}

bool Fila::retiraNoLote(const Mudanca &m, RelatoDaEntrada &relato)
{
    // Written, taken out of the queue and reported at the commit.
    m_lote.push_back({m.caminho, m.arquivo, m.conteudo, m.substitui, relato.linhas,
                      m.substitui ? relato.antesDoPost : -1});
    m_vista.retira(m.arquivo);
    if (m_lote.size() == 1)
        m_loteDesde.start();
    if (int(m_lote.size()) >= m_loteMaximo || m_loteDesde.elapsed() >= 200)
        return fechaLote();
    return true;
}

bool Fila::retiraEntrada(const Mudanca &m, RelatoDaEntrada &relato)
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

void Fila::descartaLinhaNova()
{
    try {
        if (m_registro.tabelaPDV().state() == db::RecordState::Insert)
            m_registro.tabelaPDV().cancel();
    } catch (const std::exception &) {
    }
}

void Fila::falhaDaEntrada(const Mudanca &m, RelatoDaEntrada &relato, const std::exception &e)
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

void Fila::escreveLinha(const LinhaDoLog &l)
{
    if (l.topo)
        m_diario.eventoTopo(l.texto);
    else
        m_diario.eventoFim(l.texto);
    if (!l.erro.isEmpty())
        m_diario.erro(l.erro);
}

void Fila::escreveLinhas(const QList<LinhaDoLog> &linhas, int quantas)
{
    for (int i = 0; i < linhas.size() && (quantas < 0 || i < quantas); ++i)
        escreveLinha(linhas.at(i));
}

QString Fila::descreveAlvo()
{
    return descreveBancoDoPdv(m_registro.pdvDaOperacao().nome, m_registro.basePDV().database());
}

void Fila::relataFalhaDaEntrada(const QString &arquivo, const std::exception &e)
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

bool Fila::fechaLote()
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
    for (EntradaNoLote &a : lote) {
        escreveLinhas(a.linhas, -1);
        QString motivo;
        const Retirada retirada = tiraDaFila(a.caminho, a.conteudo, a.tipoA, &motivo);
        if (retirada == Retirada::Preso) {
            m_aplicadosNaoApagados.append({a.caminho, a.conteudo});
            relataFalhaDaEntrada(a.nome, arquivoPreso(a.caminho, motivo));
            tudo = false;
            releLista = true;
            continue;
        }
        if (retirada == Retirada::Substituido) {
            m_diario.eventoFim(QStringLiteral("O ARQUIVO FOI SUBSTITUÍDO DURANTE O ENVIO: A VERSÃO NOVA CONTINUA NA FILA."));
            releLista = true;
        }
        m_diario.eventoFim(QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!"));
        m_diario.eventoFim(QStringLiteral("---------------------------------***"));
        ++m_entradasAplicadas;
    }
    if (releLista)
        m_vista.update();
    return tudo;
}

void Fila::abandonaLote()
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

// ---- queue view -------------------------------------------------------------

bool Fila::atualizaVista()
{
    const QString nome = m_registro.nomePDVSelecionado();
    bool temFila = false;
    if (!nomePastaValido(nome))
        m_diario.evento(avisoNomePasta(nome));
    else if (!QDir().mkpath(pastaFila(nome)))
        // A folder that cannot be made (a file of that name is in the way)
        // is that PDV's trouble alone: logged, and the view shows no queue.
        logPastaFilaFalhou(nome, pastaFila(nome));
    else
        temFila = true;
    const QString pasta = temFila ? pastaFila(nome) : QString();
    if (temFila)
        restauraRetirados(pasta);
    m_vista.setDirectory(pasta);
    return temFila;
}

} // namespace sinc
