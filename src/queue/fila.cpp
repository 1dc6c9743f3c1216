// Change queue: queue folders, the writer (GERASQLUPDATE_PDV, execsql3), the
// company queries' after-post events, the applier (executatxt) and the queue
// view refresh (atualizalistbox).
#include "queue/fila.h"
#include "core/erro.h"

#include "queue/arquivo.h"
#include "platform/arquivos.h"
#include "platform/erro.h"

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
    : QueryEmpresa(retaguarda), QueryEmpresa2(retaguarda), m_op(op), m_config(config), m_diario(diario),
      m_ocupacao(ocupacao), m_retaguarda(retaguarda), m_registro(registro), m_timers(timers), Query3(retaguarda)
{
    QueryEmpresa.setSql({QStringLiteral("select * from empresa")});
    QueryEmpresa2.setSql({QStringLiteral("select * from empresa_2")});
    QueryEmpresa.afterPost = [this](db::Query &q) { QueryEmpresaAfterPost(q); };
    QueryEmpresa2.afterPost = [this](db::Query &q) { QueryEmpresa2AfterPost(q); };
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
Retirada retira(const QString &caminho, const QByteArray &aplicado, bool tipoA, QString *motivo)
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
const Fila::ColunaChave &Fila::colunaChave(const QString &tabela, const QString &campo)
{
    if (m_colunasChaveBase != m_registro.basePDV().database()) {
        esqueceComandosDaFila();
        m_colunasChaveBase = m_registro.basePDV().database();
    }
    const QString chave = tabela.toUpper() + QLatin1Char('|') + campo.toUpper();
    auto it = m_colunasChave.constFind(chave);
    if (it == m_colunasChave.constEnd()) {
        m_registro.sqlPDV().close();
        m_registro.sqlPDV().setSql({QStringLiteral("SELECT (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :TABELA),"),
                       QStringLiteral(" F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE, F.RDB$CHARACTER_LENGTH"),
                       QStringLiteral("FROM RDB$DATABASE"),
                       QStringLiteral("LEFT JOIN RDB$RELATION_FIELDS R"),
                       QStringLiteral("  ON R.RDB$RELATION_NAME = :TABELA AND R.RDB$FIELD_NAME = :CAMPO"),
                       QStringLiteral("LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE")});
        m_registro.sqlPDV().param(QStringLiteral("TABELA")).setAsString(tabela.toUpper());
        m_registro.sqlPDV().param(QStringLiteral("CAMPO")).setAsString(campo.toUpper());
        m_registro.sqlPDV().open();
        ColunaChave c;
        c.temTabela = m_registro.sqlPDV().field(0).asInteger() > 0;
        c.temCampo = !m_registro.sqlPDV().field(1).isNull();
        const qint64 tipo = m_registro.sqlPDV().field(1).asInteger();
        // CHAR and VARCHAR; SMALLINT, INTEGER and BIGINT without a scale.
        c.texto = tipo == 14 || tipo == 37;
        c.inteiro = (tipo == 7 || tipo == 8 || tipo == 16) && m_registro.sqlPDV().field(2).asInteger() == 0;
        c.caracteres = int(m_registro.sqlPDV().field(3).asInteger());
        m_registro.sqlPDV().close();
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

namespace {

bool soDigitos(const QString &s)
{
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

// Deletes the rows whose key column holds the key value. The statement with
// the value as a literal is prepared anew for every value; where a parameter
// compares exactly as that literal does (digits into an integer column, a
// quoted text that fits a text column), one prepared statement per table and
// key column serves every file.
void Fila::apagaPelaChave(const QString &tabela, const QString &campo, const QString &codigo,
                                   const QString &literal)
{
    const ColunaChave &coluna = colunaChave(tabela, campo);
    const bool textoLiteral = literal.startsWith(QLatin1Char('\''));
    const bool comParametro = (coluna.inteiro && !textoLiteral && soDigitos(codigo))
                              || (coluna.texto && textoLiteral && codigo.size() <= coluna.caracteres);
    // Quoted as the server would read them unquoted (upper case).
    const QString apaga = QStringLiteral("DELETE FROM \"") + tabela.toUpper() + QLatin1Char('"');
    const QString onde = QStringLiteral("WHERE \"") + campo.toUpper() + QStringLiteral("\" = ");
    if (!comParametro) {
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

QString aspas(const QString &nome)
{
    QString q = nome;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

const QString kApagaCodBarras = QStringLiteral("DELETE FROM CAD_PRODUTOS WHERE COD_BARRAS = :COD_BARRAS");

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

} // namespace

// One entry is one unit of work on the PDV: the key delete, the new row and
// (for CAD_PRODUTOS) the bar-code delete are committed together, and the file
// leaves the queue only after that commit (see retira). Any failure undoes
// the entry's change, so the PDV keeps its old row and the file stays in the
// queue. Where the change is one statement (a block for a type "A" file whose
// key goes as a parameter), it joins the open batch of entries (fechaLote);
// otherwise the batch is committed first and the entry is its own unit.
//
// The entry's log lines are kept until its unit is committed, so no success
// line is written for a change that is not in the PDV; a failing entry
// writes the lines the applier reached before the failing statement.
//
// If the file cannot be deleted after the commit, the entry fails (the queue
// stops on it) but the change is in the PDV; the file is remembered with its
// content, and while it holds the same bytes later calls only retry the
// delete instead of applying it again. Applying it again would be harmless
// (delete and insert of the same row) but would rewrite the row every cycle.
bool Fila::executatxt(int aindex)
{
    const bool renova = std::exchange(m_renovaTBLOut, false);
    pump();
    bool resultado = false;
    bool unidade = false;       // a unit of its own is open (not the batch)
    bool noLote = false;        // the entry went into the open batch
    bool saiuDaFila = false;
    bool loteFalhou = false;
    QString nomeDaEntrada;
    fila::NomeArquivo nome;
    entradaEmUso = false;
    QList<LinhaDoLog> linhas;
    int escritas = -1;          // on failure: lines written before the error line (-1 all)
    auto fim = [&](const QString &t) { linhas.append({false, t, {}}); };
    auto topo = [&](const QString &t) { linhas.append({true, Diario::carimbo(t), {}}); };
    auto escreve = [this](const QList<LinhaDoLog> &ls, int n) {
        for (int i = 0; i < ls.size() && (n < 0 || i < n); ++i)
            escreveLinha(ls.at(i));
    };
    try {
        const QString caminho = FileListBox1.caminho(aindex);
        const QString N = FileListBox1.items().at(aindex);
        nomeDaEntrada = N;
        nome = fila::leNome(N);
        const QString &TIPO = nome.tipo;
        const QString &TABELA = nome.tabela;
        const QString &NOMECAMPO = nome.campo;
        const QString &CODIGO = nome.codigo;
        fim(QStringLiteral("ENVIANDO DADOS PARA A TABELA: ") + TABELA);
        fim(QStringLiteral("CAMPO: ") + NOMECAMPO);
        fim(QStringLiteral("CODIGO: ") + CODIGO);
        const int antesDaChave = linhas.size();
        escritas = antesDaChave;

        // A type "A" file is read once: what is applied is what was read, and
        // it decides whether the file may leave the queue afterwards.
        const bool tipoA = TIPO == QLatin1String("A");
        const QByteArray conteudo = tipoA ? fila::leBytes(caminho) : QByteArray();

        int jaAplicado = -1;
        for (int i = 0; i < aplicadosNaoApagados.size(); ++i) {
            const auto &a = aplicadosNaoApagados.at(i);
            if (a.caminho == caminho) {
                if (QFileInfo::exists(caminho) && a.conteudo == conteudo)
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
                throw Erro(QStringLiteral("Nome de tabela inválido no arquivo: \"%1\"").arg(TABELA));
            if (!fila::identificadorValido(NOMECAMPO))
                throw Erro(QStringLiteral("Nome de campo chave inválido no arquivo: \"%1\"").arg(NOMECAMPO));

            const ColunaChave &coluna = colunaChave(TABELA, NOMECAMPO);
            const bool textoLiteral = chave.startsWith(QLatin1Char('\''));
            const bool chaveParametro = (coluna.inteiro && !textoLiteral && soDigitos(CODIGO))
                                        || (coluna.texto && textoLiteral && CODIGO.size() <= coluna.caracteres);
            // One statement: a delete alone, or a block when the key is a parameter.
            bool umComando = !tipoA || chaveParametro;

            AUltTabela = m_registro.tabelaPDV().sqlCount() >= 2 ? m_registro.tabelaPDV().sqlLine(1) : QString();

            const bool produtos = tipoA && TABELA == QLatin1String("CAD_PRODUTOS");
            QString VALORINTERNOCODBARRAS;
            std::vector<int> atribuidas;   // columns of the new row, as the post would send them
            int antesDoCodBarras = -1, antesDoPost = -1;
            if (tipoA) {
                if (!m_registro.tabelaPDV().active() || AUltTabela != TABELA || renova) {
                    // The send cycle asks for m_registro.tabelaPDV() afresh before every file;
                    // while it stands open on the same table with few rows
                    // posted through it, that empty result is as good as a
                    // new one and costs no round trip to the PDV.
                    const bool reaproveita = renova && m_registro.tabelaPDV().active() && AUltTabela == TABELA
                                             && m_registro.tabelaPDV().sqlCount() == 3 && m_registro.tabelaPDV().recordCount() < 256;
                    if (!reaproveita) {
                        m_registro.tabelaPDV().close();
                        m_registro.tabelaPDV().setSql({QStringLiteral("select * from "), TABELA, QStringLiteral(" where 1=2 ")});
                        m_registro.tabelaPDV().open();
                    }
                    topo(QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ") + TABELA);
                    AUltTabela = TABELA;
                }
                m_registro.tabelaPDV().insert();
                fim(QStringLiteral("INSERINDO NOVO REGISTRO NA TABELA"));

                osql.clear();
                osql = fila::decodifica(conteudo);
                const int colEmpresa = produtos ? m_registro.tabelaPDV().fieldIndex(QStringLiteral("EMPRESA")) : -1;
                for (int I = 0; I < osql.size(); ++I) {
                    const fila::Linha linha = fila::leLinha(osql.at(I));
                    const QString &UP_CAMPO = linha.campo;
                    const QString &UP_VALOR = linha.valor;
                    try {
                        if (produtos) {
                            if (colEmpresa >= 0)
                                atribuidas.push_back(colEmpresa);
                            m_registro.tabelaPDV().field(QStringLiteral("EMPRESA")).setAsString(QStringLiteral("1"));
                            if (UP_CAMPO == QLatin1String("COD_BARRAS"))
                                VALORINTERNOCODBARRAS = UP_VALOR;
                        }
                        // A column named is sent with the row even when its
                        // value does not convert (it then keeps its value).
                        const int col = m_registro.tabelaPDV().fieldIndex(UP_CAMPO);
                        if (col >= 0)
                            atribuidas.push_back(col);
                        db::Field campo = m_registro.tabelaPDV().field(UP_CAMPO);
                        // The line shows what the PDV gets; a value the
                        // column cannot hold whole is said once per file.
                        if (!campo.setAsString(UP_VALOR)) {
                            fim(QStringLiteral("CAMPO: ") + UP_CAMPO + QStringLiteral(" : ") + UP_VALOR);
                        } else {
                            fim(QStringLiteral("CAMPO: ") + UP_CAMPO + QStringLiteral(" : ") + campo.asString());
                            ValoresPerdidos v{TABELA, campo.name(), campo.isText(),
                                              campo.isText() ? campo.dataSize() : campo.decimals(), 1,
                                              QStringLiteral("ARQUIVO ") + N};
                            topo(avisoDeValoresPerdidos(m_registro.pdvDaOperacao().nome, v));
                        }
                    } catch (const std::exception &e) {
                        // The row goes in without it; the error log says which
                        // value of which file the PDV refused, and why.
                        const QString texto = QStringLiteral("ERRO AO ENVIAR CAMPO: ") + UP_CAMPO
                                              + QStringLiteral(" * VALOR: ") + UP_VALOR;
                        QString motivo = textoDoErro(e);
                        motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
                        linhas.append({false, texto,
                                       QStringLiteral(" - ") + texto + QStringLiteral(" - ") + descreveAlvo()
                                           + QStringLiteral(", ARQUIVO ") + N + QStringLiteral(": ") + motivo});
                    }
                }
                std::sort(atribuidas.begin(), atribuidas.end());
                atribuidas.erase(std::unique(atribuidas.begin(), atribuidas.end()), atribuidas.end());

                topo(QStringLiteral(" - INSERINDO REGISTROS NA TABELA DO CAIXA: ") + TABELA);

                if (produtos) {
                    fim(QStringLiteral("FORÇANDO APAGAR O REGISTRO USANDO O CODIGO INTERNO DO PRODUTO PARA EVITAR ESTOURO DA CHAVE..."));
                    antesDoCodBarras = linhas.size();
                    if (VALORINTERNOCODBARRAS.isEmpty()) {
                        escritas = antesDoCodBarras;
                        throw Erro(QStringLiteral("Arquivo de CAD_PRODUTOS sem valor para COD_BARRAS"));
                    }
                    fim(QStringLiteral("FEITO: ") + kApagaCodBarras);
                }
                antesDoPost = linhas.size();
                topo(QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. ") + m_registro.pdvDaOperacao().nome);
            }

            // The block of a type "A" file: its key delete, the bar-code
            // delete and the new row, with the parameters typed as the
            // columns they go to. Prepared once per shape (table, key column,
            // columns of the row) and kept while the connection points at
            // this PDV.
            db::Query *bloco = nullptr;
            int linhaCodBarras = 0, linhaInsert = 0;
            if (umComando && tipoA) {
                const QString t = aspas(TABELA.toUpper());
                QString forma = TABELA.toUpper() + QLatin1Char('|') + NOMECAMPO.toUpper()
                                + (produtos ? QStringLiteral("|P") : QStringLiteral("|"));
                for (int c : atribuidas)
                    forma += QLatin1Char('|') + m_registro.tabelaPDV().fieldName(c);
                if (m_blocos.size() >= 64 && !m_blocos.count(forma))
                    m_blocos.clear();   // many shapes: start over
                std::unique_ptr<db::Query> &q = m_blocos[forma];
                if (!q) {
                    QStringList cabeca, colunas, valores;
                    cabeca << QStringLiteral("CHAVE TYPE OF COLUMN ") + t + QLatin1Char('.')
                                  + aspas(NOMECAMPO.toUpper()) + QStringLiteral(" = :CHAVE");
                    if (produtos)
                        cabeca << QStringLiteral("COD_BARRAS TYPE OF COLUMN CAD_PRODUTOS.COD_BARRAS = :COD_BARRAS");
                    for (size_t k = 0; k < atribuidas.size(); ++k) {
                        const QString c = aspas(m_registro.tabelaPDV().fieldName(atribuidas[k]));
                        cabeca << QStringLiteral("C%1 TYPE OF COLUMN ").arg(k) + t + QLatin1Char('.') + c
                                      + QStringLiteral(" = :C%1").arg(k);
                        colunas << c;
                        valores << QStringLiteral(":C%1").arg(k);
                    }
                    QStringList texto{QStringLiteral("EXECUTE BLOCK (") + cabeca.join(QStringLiteral(", "))
                                          + QLatin1Char(')'),
                                      QStringLiteral("AS"), QStringLiteral("BEGIN"),
                                      QStringLiteral("DELETE FROM ") + t + QStringLiteral(" WHERE ")
                                          + aspas(NOMECAMPO.toUpper()) + QStringLiteral(" = :CHAVE;")};
                    if (produtos)
                        texto << kApagaCodBarras + QLatin1Char(';');
                    texto << (colunas.isEmpty()
                                  ? QStringLiteral("INSERT INTO ") + t + QStringLiteral(" DEFAULT VALUES;")
                                  : QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (")
                                        + colunas.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                                        + valores.join(QStringLiteral(", ")) + QStringLiteral(");"));
                    texto << QStringLiteral("END");
                    q = std::make_unique<db::Query>(m_registro.basePDV());
                    q->setSql(texto);
                }
                linhaCodBarras = produtos ? 5 : 0;
                linhaInsert = produtos ? 6 : 5;
                try {
                    if (!m_registro.basePDV().inTransaction())
                        m_registro.basePDV().startTransaction();
                    q->param(QStringLiteral("CHAVE")).setAsString(CODIGO);   // prepares
                    bloco = q.get();
                } catch (const std::exception &) {
                    // A block the PDV does not take (a column it cannot
                    // declare, a message too large): this entry goes by
                    // single statements. A lost connection fails there too.
                    m_blocos.erase(forma);
                    umComando = false;
                }
            }

            if (!umComando) {
                // More than one statement: the batch goes first, then this
                // entry as a unit of its own, rolled back as a whole.
                if (!fechaLote()) {
                    loteFalhou = true;
                    throw db::Error(QStringLiteral("o lote anterior não foi gravado no PDV"));
                }
                if (!m_registro.basePDV().inTransaction())
                    m_registro.basePDV().startTransaction();
                unidade = true;
                escritas = antesDaChave;
                apagaPelaChave(TABELA, NOMECAMPO, CODIGO, chave);
                if (produtos) {
                    escritas = antesDoCodBarras;
                    m_registro.sqlPDV().close();
                    m_registro.sqlPDV().setSql({kApagaCodBarras});
                    m_registro.sqlPDV().param(QStringLiteral("COD_BARRAS")).setAsString(VALORINTERNOCODBARRAS);
                    m_registro.sqlPDV().execSql();
                }
                escritas = antesDoPost;
                m_registro.tabelaPDV().post();
                escritas = -1;
                m_registro.basePDV().commitRetaining();
                unidade = false;
            } else {
                if (!m_registro.basePDV().inTransaction())
                    m_registro.basePDV().startTransaction();
                if (!bloco) {
                    apagaPelaChave(TABELA, NOMECAMPO, CODIGO, chave);
                } else {
                    // The block's parameters C0, C1... stand for the row's
                    // columns: an error names the column.
                    const auto colunas = [&](QString m) {
                        static const QRegularExpression re(QStringLiteral("parâmetro C(\\d+)\\b"));
                        QRegularExpressionMatch x;
                        while ((x = re.match(m)).hasMatch()) {
                            const size_t k = x.captured(1).toUInt();
                            const QString c = k < atribuidas.size() ? m_registro.tabelaPDV().fieldName(atribuidas[k])
                                                                    : x.captured(0).mid(10);
                            m.replace(x.capturedStart(0), x.capturedLength(0), QStringLiteral("campo ") + c);
                        }
                        return m;
                    };
                    try {
                        if (produtos)
                            bloco->param(QStringLiteral("COD_BARRAS")).setAsString(VALORINTERNOCODBARRAS);
                        for (size_t k = 0; k < atribuidas.size(); ++k) {
                            db::Param p = bloco->param(QStringLiteral("C%1").arg(k));
                            const db::Field f = m_registro.tabelaPDV().field(atribuidas[k]);
                            if (f.isNull())
                                p.clear();
                            else
                                p.setFromField(f);
                        }
                    } catch (const db::Error &e) {
                        escritas = antesDoPost;
                        db::Error comColuna(colunas(e.message()), e.gdsCode());
                        comColuna.setBanco(e.banco());
                        throw comColuna;
                    }
                    try {
                        bloco->execSql();
                    } catch (db::Error &e) {
                        QString m = colunas(e.message());
                        const int l = tiraLinhaDoBloco(m);
                        escritas = l == linhaInsert ? antesDoPost
                                   : l == linhaCodBarras && l > 0 ? antesDoCodBarras
                                                                  : antesDaChave;
                        throw db::Error(m, e);
                    }
                    m_registro.tabelaPDV().cancel();   // the row went with the block
                }
                escritas = -1;
                noLote = true;
            }
        } else {
            if (!fechaLote()) {
                loteFalhou = true;
                throw db::Error(QStringLiteral("o lote anterior não foi gravado no PDV"));
            }
            fim(QStringLiteral("ARQUIVO JÁ APLICADO NO PDV; APENAS TENTANDO APAGÁ-LO."));
        }

        if (noLote) {
            // Written, taken out of the queue and reported at the commit.
            m_lote.push_back({caminho, N, conteudo, tipoA, linhas});
            linhas.clear();
            FileListBox1.retira(N);
            if (m_lote.size() == 1)
                m_loteDesde.start();
            resultado = true;
            if (int(m_lote.size()) >= m_loteMaximo || m_loteDesde.elapsed() >= 200)
                resultado = fechaLote();
            return resultado;
        }

        QString motivo;
        const Retirada retirada = retira(caminho, conteudo, tipoA, &motivo);
        if (retirada == Retirada::Preso) {
            if (jaAplicado < 0)
                aplicadosNaoApagados.append({caminho, conteudo});
            throw Erro(QStringLiteral("O REGISTRO FOI GRAVADO NO PDV, MAS NÃO FOI POSSÍVEL APAGAR O ARQUIVO ")
                            + caminho + QStringLiteral(" (") + motivo
                            + QStringLiteral("). O ARQUIVO NÃO SERÁ APLICADO DE NOVO; RETIRE-O DA FILA."));
        }
        if (jaAplicado >= 0)
            aplicadosNaoApagados.removeAt(jaAplicado);
        saiuDaFila = retirada == Retirada::Apagado;
        if (retirada == Retirada::Substituido)
            fim(QStringLiteral("O ARQUIVO FOI SUBSTITUÍDO DURANTE O ENVIO: A VERSÃO NOVA CONTINUA NA FILA."));

        fim(QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!"));
        fim(QStringLiteral("---------------------------------***"));
        escreve(linhas, -1);
        ++m_entradasAplicadas;
        resultado = true;
    } catch (const std::exception &e) {
        try {
            if (m_registro.tabelaPDV().state() == db::RecordState::Insert)
                m_registro.tabelaPDV().cancel();
        } catch (const std::exception &) {
        }
        bool loteGravado = true;
        if (unidade) {
            try {
                m_registro.basePDV().rollback();
            } catch (const std::exception &) {
            }
        } else if (!loteFalhou && !m_lote.empty()) {
            // The failing statement undid itself: the entries before it
            // stand in the batch and are committed first.
            loteGravado = fechaLote();
        }
        const auto *erroDoBanco = dynamic_cast<const db::Error *>(&e);
        if (!loteFalhou && loteGravado && erroDoBanco && erroDoBanco->isLockConflict()) {
            // Not a fault of the file: the entry stays queued for a later
            // try (a one-shot command still ends with status 1).
            entradaEmUso = true;
            ++falhasNaFila;
            avisaRegistroEmUso(m_diario, m_registro.pdvDaOperacao(), nome);
        } else if (!loteFalhou) {
            escreve(linhas, escritas);
            relataFalhaDaEntrada(nomeDaEntrada, e);
        }
    }
    // An entry that left the queue is dropped from the list; anything else
    // (a failure, a file replaced during its apply) reads the folder again.
    if (resultado && saiuDaFila)
        FileListBox1.retira(nomeDaEntrada);
    else
        FileListBox1.update();
    return resultado;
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
}

bool Fila::fechaLote()
{
    if (m_lote.empty())
        return true;
    std::vector<EntradaNoLote> lote = std::move(m_lote);
    m_lote.clear();
    auto escreve = [this](const QList<LinhaDoLog> &ls, bool ateOSucesso) {
        for (const LinhaDoLog &l : ls) {
            if (ateOSucesso && l.topo && l.texto.contains(QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. ")))
                break;
            escreveLinha(l);
        }
    };
    try {
        // A connection lost meanwhile took the batch's transaction with it
        // (the layer would connect again and commit nothing).
        if (!m_registro.basePDV().connected() || !m_registro.basePDV().inTransaction())
            throw db::Error(QStringLiteral("A conexão com o PDV foi perdida antes da gravação do lote ")
                            + m_registro.basePDV().database());
        m_registro.basePDV().commitRetaining();
    } catch (const std::exception &e) {
        // Nothing of the batch is in the PDV: its files stay in the queue
        // and are applied again. The first of them carries the error.
        try {
            m_registro.basePDV().rollback();
        } catch (const std::exception &) {
        }
        escreve(lote.front().linhas, true);
        relataFalhaDaEntrada(lote.front().nome, e);
        FileListBox1.update();
        return false;
    }
    bool tudo = true;
    bool releLista = false;
    for (EntradaNoLote &a : lote) {
        escreve(a.linhas, false);
        QString motivo;
        const Retirada retirada = retira(a.caminho, a.conteudo, a.tipoA, &motivo);
        if (retirada == Retirada::Preso) {
            aplicadosNaoApagados.append({a.caminho, a.conteudo});
            relataFalhaDaEntrada(a.nome,
                                 Erro(QStringLiteral("O REGISTRO FOI GRAVADO NO PDV, MAS NÃO FOI POSSÍVEL APAGAR O ARQUIVO ")
                                      + a.caminho + QStringLiteral(" (") + motivo
                                      + QStringLiteral("). O ARQUIVO NÃO SERÁ APLICADO DE NOVO; RETIRE-O DA FILA.")));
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
        FileListBox1.update();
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
    FileListBox1.update();
}

// ---- queue view -------------------------------------------------------------

bool Fila::atualizalistbox()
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
    LIVRESTR = temFila ? pastaFila(nome) : QString();
    if (temFila)
        restauraRetirados(LIVRESTR);
    FileListBox1.setDirectory(LIVRESTR);
    return temFila;
}

} // namespace sinc
