#include "cli/terminal.h"

#include "app/principal.h"
#include "core/sinais.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sinc {

// ---- the operator on the terminal --------------------------------------------

static long long agoraMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

Terminal::Terminal(FILE *out, FILE *err) : m_out(out), m_err(err)
{
    m_tty[0] = ::isatty(::fileno(out)) == 1;
    m_tty[1] = ::isatty(::fileno(err)) == 1;
}

Terminal::~Terminal()
{
    std::fflush(m_out);
    std::fflush(m_err);
}

void Terminal::escreve(FILE *f, const QString &text)
{
    if (m_ultimo && m_ultimo != f)
        std::fflush(m_ultimo);
    m_ultimo = f;
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), f);
    std::fputc('\n', f);
    const long long agora = agoraMs();
    if (bombear || m_tty[f == m_out ? 0 : 1] || agora - m_descarga >= 200) {
        std::fflush(f);
        m_descarga = agora;
    }
}

void Terminal::logTopo(Log log, const QString &line)
{
    ++m_linhas[int(log)];
    escreve(log == Log::Eventos ? m_out : m_err, line);
}

void Terminal::logFim(Log log, const QString &line) { logTopo(log, line); }

int Terminal::logLinhas(Log log) const { return m_linhas[int(log)]; }

void Terminal::logLimpa(Log log) { m_linhas[int(log)] = 0; }

void Terminal::mensagem(const QString &text)
{
    escreve(m_out, text);
    caixaFechada();
}

void Terminal::erro(const QString &text)
{
    ++erros;
    escreve(m_err, text);
    caixaFechada();
}

bool Terminal::pergunta(const QString &text, const QString &, bool)
{
    // Every question of a command is answered by an option before it runs.
    throw std::runtime_error(("pergunta sem resposta: " + text).toStdString());
}

void Terminal::bombeia()
{
    std::fflush(m_out);
    std::fflush(m_err);
    m_descarga = agoraMs();
    if (bombear)
        QCoreApplication::processEvents();
    sinais::verifica();   // a signal ends the running operation here
}

// ---- command line ---------------------------------------------------------------

namespace {

const char *const kUso =
    "Uso: sincronizador [COMANDO] [OPÇÕES]\n"
    "Sem comando abre a janela principal.\n"
    "\n"
    "Comandos:\n"
    "  conectar                          1 - Ligar Banco de Dados\n"
    "  ping [--pdv CODIGO]               pinga todos os PDVs do cadastro, ou um só\n"
    "                                    (2 - Teste de Conexão (Ping))\n"
    "  carga NOME... --pdv CODIGO [--zerar-produtos sim|nao]\n"
    "                                    cargas completas, na ordem dada: empresa, clientes,\n"
    "                                    produtos, estoque, funcionarios, condpgto, usuarios,\n"
    "                                    precos, promocoes, composicao, ibpt; tudo = Enviar Tudo\n"
    "  fila [--ciclos N]                 liga o banco, pinga os PDVs e roda N ciclos de envio\n"
    "  enviar --pdv CODIGO ARQUIVO       Enviar Comando para um arquivo da fila do PDV\n"
    "  excluir --pdv CODIGO ARQUIVO      Excluir arquivo da fila\n"
    "  automatico                        modo automático sem janela, até SIGINT ou SIGTERM\n"
    "  status [--json]                   situação de cada PDV: ONLINE, última sincronização,\n"
    "                                    arquivos na fila e em SQL_ERROR\n"
    "\n"
    "  --help, --version\n";

struct Uso : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Opcoes {
    QString comando;
    QStringList nomes;         // positional arguments after the command
    QString pdv;
    QString zerar;             // "", "sim", "nao"
    int ciclos = 1;
    bool json = false;
};

Opcoes analisa(const QStringList &args)
{
    Opcoes o;
    if (args.isEmpty())
        return o;
    o.comando = args[0];
    static const QStringList comandos = {QStringLiteral("conectar"), QStringLiteral("ping"),
                                         QStringLiteral("carga"),    QStringLiteral("fila"),
                                         QStringLiteral("enviar"),   QStringLiteral("excluir"),
                                         QStringLiteral("automatico"), QStringLiteral("status")};
    if (!comandos.contains(o.comando))
        throw Uso("comando desconhecido: " + o.comando.toStdString());
    bool temCiclos = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto valor = [&](const char *nome) {
            if (i + 1 >= args.size())
                throw Uso(std::string("falta o valor de ") + nome);
            return args[++i];
        };
        if (a == QLatin1String("--pdv")) {
            o.pdv = valor("--pdv");
        } else if (a == QLatin1String("--zerar-produtos")) {
            o.zerar = valor("--zerar-produtos");
            if (o.zerar != QLatin1String("sim") && o.zerar != QLatin1String("nao"))
                throw Uso("--zerar-produtos aceita sim ou nao");
        } else if (a == QLatin1String("--ciclos")) {
            bool ok = false;
            o.ciclos = valor("--ciclos").toInt(&ok);
            if (!ok || o.ciclos < 0)
                throw Uso("--ciclos precisa de um número inteiro");
            temCiclos = true;
        } else if (a == QLatin1String("--json") && o.comando == QLatin1String("status")) {
            o.json = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            throw Uso("opção desconhecida: " + a.toStdString());
        } else {
            o.nomes << a;
        }
    }
    const QString &c = o.comando;
    const bool usaPdv = c == QLatin1String("carga") || c == QLatin1String("enviar") || c == QLatin1String("excluir");
    if (usaPdv && o.pdv.isEmpty())
        throw Uso("o comando " + c.toStdString() + " precisa de --pdv CODIGO");
    if (!o.pdv.isEmpty() && !usaPdv && c != QLatin1String("ping"))
        throw Uso("--pdv não se aplica ao comando " + c.toStdString());
    if (temCiclos && c != QLatin1String("fila"))
        throw Uso("--ciclos só se aplica ao comando fila");
    if (!o.zerar.isEmpty() && c != QLatin1String("carga"))
        throw Uso("--zerar-produtos só se aplica ao comando carga");
    if (c == QLatin1String("carga")) {
        static const QStringList cargas = {
            QStringLiteral("empresa"),  QStringLiteral("clientes"),  QStringLiteral("produtos"),
            QStringLiteral("estoque"),  QStringLiteral("funcionarios"), QStringLiteral("condpgto"),
            QStringLiteral("usuarios"), QStringLiteral("precos"),    QStringLiteral("promocoes"),
            QStringLiteral("composicao"), QStringLiteral("ibpt"),    QStringLiteral("tudo")};
        if (o.nomes.isEmpty())
            throw Uso("carga precisa de ao menos um NOME");
        for (const QString &n : o.nomes)
            if (!cargas.contains(n))
                throw Uso("carga desconhecida: " + n.toStdString());
        if (o.nomes.contains(QStringLiteral("tudo")) && o.nomes.size() > 1)
            throw Uso("carga tudo não se combina com outras cargas");
        if ((o.nomes.contains(QStringLiteral("produtos")) || o.nomes.contains(QStringLiteral("tudo")))
            && o.zerar.isEmpty())
            throw Uso("a carga de produtos precisa de --zerar-produtos sim|nao");
    } else if (c == QLatin1String("enviar") || c == QLatin1String("excluir")) {
        if (o.nomes.size() != 1)
            throw Uso("o comando " + c.toStdString() + " precisa de um ARQUIVO da fila");
    } else if (!o.nomes.isEmpty()) {
        throw Uso("argumento inesperado: " + o.nomes.first().toStdString());
    }
    return o;
}

void selecionaOuFalha(TFrmPrincipal &p, const QString &codigo)
{
    if (!p.selecionaPDV(codigo))
        throw std::runtime_error(("PDV não encontrado no cadastro: " + codigo).toStdString());
}

void executaCargas(TFrmPrincipal &p, const Opcoes &o)
{
    p.respostaZerarProdutos = o.zerar.isEmpty() ? -1 : (o.zerar == QLatin1String("sim") ? 1 : 0);
    if (o.nomes == QStringList{QStringLiteral("tudo")}) {
        p.BtnSincPDVS_CompletoClick();
        return;
    }
    // The loads behind each name, in order; promotions end with a commit as
    // their commands do.
    using Carga = void (TFrmPrincipal::*)();
    struct Passos {
        std::vector<Carga> cargas;
        bool commitNoFim = false;
    };
    static const QHash<QString, Passos> tabela = {
        {QStringLiteral("empresa"), {{&TFrmPrincipal::CARGACOMPLETAEMPRESA}}},
        {QStringLiteral("clientes"), {{&TFrmPrincipal::cargacompletaclientes}}},
        {QStringLiteral("produtos"), {{&TFrmPrincipal::cargacompletaPRODUTOS}}},
        {QStringLiteral("estoque"), {{&TFrmPrincipal::cargacompletaEstoque}}},
        {QStringLiteral("funcionarios"), {{&TFrmPrincipal::cargacompletaFUNCIONARIOS}}},
        {QStringLiteral("condpgto"), {{&TFrmPrincipal::cargacompletaCONDPGTO}}},
        {QStringLiteral("usuarios"), {{&TFrmPrincipal::cargacompletaUSUARIOS}}},
        {QStringLiteral("precos"),
         {{&TFrmPrincipal::cargacompletaTabelaPrecos, &TFrmPrincipal::cargacompletaPrecosProdutos}}},
        {QStringLiteral("promocoes"),
         {{&TFrmPrincipal::cargacompletaPROMOCAO, &TFrmPrincipal::cargacompletaPROMOCAOITENS}, true}},
        {QStringLiteral("composicao"), {{&TFrmPrincipal::cargacompletacomposicao}}},
        {QStringLiteral("ibpt"), {{&TFrmPrincipal::cargacompletaIBPT}}},
    };
    const Registro::Alvo alvo(p.registro, p.registro.pdvSelecionado());
    p.ConectaBasePDV();
    for (const QString &n : o.nomes) {
        const Passos &passos = tabela.value(n);
        for (Carga c : passos.cargas)
            (p.*c)();
        if (passos.commitNoFim)
            p.DataBaseOut.commit();
    }
}

// Points the queue view at the PDV's queue and selects the named entry.
void selecionaArquivo(TFrmPrincipal &p, const QString &arquivo)
{
    p.atualizalistbox();
    const int i = p.FileListBox1.items().indexOf(arquivo);
    if (i < 0)
        throw std::runtime_error(
            ("arquivo não está na fila do PDV: " + arquivo).toStdString());
    p.FileListBox1.itemIndex = i;
}

// Files directly in a folder (none when it does not exist).
int contaArquivos(const QString &pasta)
{
    return int(QDir(pasta).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
}

// "status": every PDV of the register with its ONLINE, its last sync and
// the files waiting in its queue and in its "SQL_ERROR". Reads only: no
// ping, no folder made, nothing written.
void status(TFrmPrincipal &p, bool json)
{
    TFrmPrincipal::separaHost(p.config().lerDatabase(), p.HostName, p.Database);
    p.ibdatabase1.afterConnect = nullptr;   // the report is the whole output
    p.ibdatabase1.setDatabase(p.Database);
    db::Query q(p.ibdatabase1);
    q.setSql({QStringLiteral("SELECT * FROM CAD_PDV ORDER BY CODIGO")});
    q.open();
    QJsonArray pdvs;
    QList<QStringList> linhas;
    linhas << QStringList{QStringLiteral("CODIGO"), QStringLiteral("NOME"), QStringLiteral("ONLINE"),
                          QStringLiteral("ULT_SINC"), QStringLiteral("HORA_ULT_SINC"), QStringLiteral("FILA"),
                          QStringLiteral("SQL_ERROR")};
    for (q.first(); !q.eof(); q.next()) {
        const db::Field codigo = q.field(QStringLiteral("CODIGO"));
        const QString nome = q.field(QStringLiteral("NOME")).asString();
        const db::Field online = q.field(QStringLiteral("ONLINE"));
        const db::Field ultSinc = q.field(QStringLiteral("ULT_SINC"));
        const db::Field hora = q.field(QStringLiteral("HORA_ULT_SINC"));
        const bool temPasta = TFrmPrincipal::nomePastaValido(nome);
        const int fila = temPasta ? contaArquivos(p.pastaFila(nome)) : 0;
        const int erros = temPasta ? contaArquivos(p.pastaFila(nome) + QStringLiteral("/SQL_ERROR")) : 0;
        if (json) {
            QJsonObject o;
            o[QStringLiteral("codigo")] = codigo.isNull() ? QJsonValue() : QJsonValue(qint64(codigo.asInteger()));
            o[QStringLiteral("nome")] = nome;
            o[QStringLiteral("online")] = online.isNull() ? QJsonValue() : QJsonValue(qint64(online.asInteger()));
            o[QStringLiteral("ult_sinc")] =
                ultSinc.isNull() ? QJsonValue() : QJsonValue(ultSinc.asDateTime().toString(Qt::ISODate));
            o[QStringLiteral("hora_ult_sinc")] = hora.isNull() ? QJsonValue() : QJsonValue(hora.asString());
            o[QStringLiteral("fila")] = temPasta ? QJsonValue(fila) : QJsonValue();
            o[QStringLiteral("sql_error")] = temPasta ? QJsonValue(erros) : QJsonValue();
            pdvs.append(o);
        } else {
            linhas << QStringList{codigo.asString(), nome, online.asString(), ultSinc.asString(), hora.asString(),
                                  temPasta ? QString::number(fila) : QStringLiteral("-"),
                                  temPasta ? QString::number(erros) : QStringLiteral("-")};
        }
    }
    q.close();
    QString texto;
    if (json) {
        QJsonObject raiz;
        raiz[QStringLiteral("pdvs")] = pdvs;
        texto = QString::fromUtf8(QJsonDocument(raiz).toJson(QJsonDocument::Indented));
    } else {
        QList<int> largura(linhas.first().size(), 0);
        for (const QStringList &l : linhas)
            for (int i = 0; i < l.size(); ++i)
                largura[i] = std::max(largura[i], int(l[i].size()));
        for (const QStringList &l : linhas) {
            QString linha;
            for (int i = 0; i < l.size(); ++i)
                linha += i + 1 < l.size() ? l[i].leftJustified(largura[i] + 2) : l[i];
            texto += linha + QLatin1Char('\n');
        }
    }
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

int automatico(TFrmPrincipal &p, Terminal &t)
{
    t.bombear = true;
    // SIGINT, SIGTERM or SIGHUP: no new tick starts, the operation in
    // progress ends at its next pump (sinais.h) and the loop ends.
    QObject contexto;
    sinais::aoSinal(&contexto, [&p](int) {
        p.ligaTimerBanco(false);
        p.ligaTimerEnvia(false);
        QCoreApplication::exit(0);
    });

    p.iniciaTimers();
    p.despacha([&] { p.FormCreate(); });
    p.FormActivate();
    if (!sinais::pedido())   // a loop not yet running cannot be told to quit
        QCoreApplication::exec();
    return 0;
}

} // namespace

int executaComando(const QStringList &args)
{
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUso, stdout);
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("sincronizador %s\n", SINC_VERSAO);
        return 0;
    }
    Opcoes o;
    try {
        o = analisa(args);
    } catch (const Uso &e) {
        std::fprintf(stderr, "sincronizador: %s\n\n%s", e.what(), kUso);
        return 2;
    }

    Terminal t;
    TFrmPrincipal p(t, Config::doAmbiente());
    if (o.comando == QLatin1String("automatico"))
        return automatico(p, t);
    if (o.comando == QLatin1String("status"))
        return p.despacha([&] { status(p, o.json); }) ? 0 : 1;

    const bool ok = p.despacha([&] {
        p.FormCreate();
        const QString &c = o.comando;
        if (c == QLatin1String("fila")) {
            p.TimerBancoTimer();
            for (int i = 0; i < o.ciclos; ++i)
                p.TIMER_ENVIATimer();
            return;
        }
        p.LigarBancodeDados1Click();
        if (c == QLatin1String("conectar"))
            return;
        if (c == QLatin1String("ping")) {
            if (!o.pdv.isEmpty()) {
                selecionaOuFalha(p, o.pdv);
                p.estedeConexo1Click();
            } else {
                p.passaPing(false);
            }
            return;
        }
        selecionaOuFalha(p, o.pdv);
        if (c == QLatin1String("carga")) {
            executaCargas(p, o);
        } else if (c == QLatin1String("enviar")) {
            selecionaArquivo(p, o.nomes.first());
            if (!p.BtnEnviaComandoClick())
                throw std::runtime_error(("o arquivo não foi aplicado: " + o.nomes.first()).toStdString());
        } else if (c == QLatin1String("excluir")) {
            selecionaArquivo(p, o.nomes.first());
            p.MenuItem1Click();
        }
    });
    // An error box shown or a queue entry that failed makes the whole
    // command fail, even when it went on to its end.
    return ok && t.erros == 0 && p.falhasNaFila == 0 ? 0 : 1;
}

} // namespace sinc
