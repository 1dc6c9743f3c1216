/*
 * Turns the command line into an Opcoes, or throws Uso at the first rule the line breaks. analisa
 * lets QCommandLineParser split options from positional arguments, then checks itself which
 * options go with which command, because the parser accepts a registered option beside any of
 * them. The code that runs the commands relies on these checks and uses load names and the queue
 * file name without testing them again. A PDV code is only checked for being present; whether the
 * register has it is found out when the command runs.
 */
#include "cli/opcoes.h"
#include "conferencia/linhas.h"
#include "loads/tabela.h"

#include <QCommandLineParser>

namespace sinc::cli {

// A const pointer at namespace scope would be local to this file; the extern declaration in
// opcoes.h is what lets other files link to it.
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
    "  confere --pdv CODIGO [CARGA...] [--json] [--corrige]\n"
    "                                    o que cada carga gravaria agora contra o que o PDV tem\n"
    "                                    (todas as que copiam linhas, se nenhuma for dada);\n"
    "                                    --corrige põe a diferença na fila do PDV\n"
    "\n"
    "  --help, --version\n";

namespace {

// executaComando picks the work by comparing these same strings, so a name added here needs its
// branch there too.
const QStringList kComandos = {QStringLiteral("conectar"), QStringLiteral("ping"),
                               QStringLiteral("carga"),    QStringLiteral("fila"),
                               QStringLiteral("enviar"),   QStringLiteral("excluir"),
                               QStringLiteral("automatico"), QStringLiteral("status"),
                               QStringLiteral("confere")};

std::string s(const QString &t) { return t.toStdString(); }

// The option the parser found without its value: the last one given bare
// at the end of the line.
QString opcaoSemValor(const QStringList &args, const QStringList &comValor)
{
    // Only a bare "--name" matches: for "carga clientes --pdv" the answer is "--pdv", while
    // "--pdv=3" is passed over. With no match the first name of comValor is returned, so that list
    // must not be empty.
    for (qsizetype i = args.size() - 1; i >= 0; --i) {
        const QString a = args[i];
        for (const QString &nome : comValor)
            if (a == QLatin1String("--") + nome)
                return a;
    }
    return QStringLiteral("--") + comValor.first();
}

} // namespace

Opcoes analisa(const QStringList &args)
{
    Opcoes o;
    const QCommandLineOption ajuda(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versao(QStringLiteral("version"));
    const QCommandLineOption pdv(QStringLiteral("pdv"), QString(), QStringLiteral("CODIGO"));
    const QCommandLineOption zerar(QStringLiteral("zerar-produtos"), QString(), QStringLiteral("sim|nao"));
    const QCommandLineOption ciclos(QStringLiteral("ciclos"), QString(), QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption corrige(QStringLiteral("corrige"));

    QCommandLineParser parser;
    // Makes "-pdv 3" read as "--pdv 3" instead of as the three short options p, d and v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({ajuda, versao, pdv, zerar, ciclos, json, corrige});
    // parse() takes the first item for the program name, which args does not carry. Its failure is
    // only kept here: help, version and an unknown command are settled first.
    const bool analisou = parser.parse(QStringList{QStringLiteral("sincronizador")} + args);
    // Help and version win over anything else on the line.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        o.pedido = Pedido::Ajuda;
        return o;
    }
    if (args.contains(QStringLiteral("--version"))) {
        o.pedido = Pedido::Versao;
        return o;
    }

    const QStringList posicionais = parser.positionalArguments();
    if (posicionais.isEmpty() && args.isEmpty())
        return o;   // the window
    // With options but no command, value(0) is empty and the error names the first argument:
    // "--json" alone gives "comando desconhecido: --json". args.first() has an element here
    // because an empty line has already returned.
    o.comando = posicionais.value(0);
    if (!kComandos.contains(o.comando))
        throw Uso("comando desconhecido: " + s(o.comando.isEmpty() ? args.first() : o.comando));
    if (!analisou) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString nome = parser.unknownOptionNames().first();
            // The parser gives names without dashes, so they are put back by length: "x" is shown
            // as "-x", "foo" as "--foo".
            throw Uso("opção desconhecida: " + s((nome.size() > 1 ? QStringLiteral("--") : QStringLiteral("-")) + nome));
        }
        throw Uso("falta o valor de " + s(opcaoSemValor(args, {QStringLiteral("pdv"), QStringLiteral("zerar-produtos"),
                                                               QStringLiteral("ciclos")})));
    }
    o.nomes = posicionais.mid(1);
    o.pdv = parser.value(pdv);
    o.zerar = parser.value(zerar);
    const QString &c = o.comando;
    if (parser.isSet(json)) {
        if (c != QLatin1String("status") && c != QLatin1String("confere"))
            throw Uso("opção desconhecida: --json");
        o.json = true;
    }
    if (parser.isSet(corrige)) {
        if (c != QLatin1String("confere"))
            throw Uso("opção desconhecida: --corrige");
        o.corrige = true;
    }
    // Tested with isSet, so an empty value given on the line is refused as well; further down, an
    // empty zerar can only mean that the option is absent.
    if (parser.isSet(zerar) && o.zerar != QLatin1String("sim") && o.zerar != QLatin1String("nao"))
        throw Uso("--zerar-produtos aceita sim ou nao");
    if (parser.isSet(ciclos)) {
        bool ok = false;
        o.ciclos = parser.value(ciclos).toInt(&ok);
        // toInt clears ok for text that is no number and for one too large for an int. Zero is
        // accepted: fila then makes the watchdog's pass and runs no send cycle.
        if (!ok || o.ciclos < 0)
            throw Uso("--ciclos precisa de um número inteiro");
        if (c != QLatin1String("fila"))
            throw Uso("--ciclos só se aplica ao comando fila");
    }

    // These commands cannot run without a PDV. ping stays out because it takes one or, without
    // --pdv, goes through the whole register.
    const bool usaPdv = c == QLatin1String("carga") || c == QLatin1String("enviar") || c == QLatin1String("excluir")
                        || c == QLatin1String("confere");
    if (usaPdv && o.pdv.isEmpty())
        throw Uso("o comando " + s(c) + " precisa de --pdv CODIGO");
    if (!o.pdv.isEmpty() && !usaPdv && c != QLatin1String("ping"))
        throw Uso("--pdv não se aplica ao comando " + s(c));
    if (!o.zerar.isEmpty() && c != QLatin1String("carga"))
        throw Uso("--zerar-produtos só se aplica ao comando carga");
    if (c == QLatin1String("carga")) {
        if (o.nomes.isEmpty())
            throw Uso("carga precisa de ao menos um NOME");
        // executaCargas dereferences the result of comandoDeCarga without a test, so an unknown
        // name must stop here. "tudo" is let through because it takes another path there.
        for (const QString &n : o.nomes)
            if (n != QLatin1String("tudo") && !comandoDeCarga(n))
                throw Uso("carga desconhecida: " + s(n));
        // executaCargas recognises "tudo" only as the sole name; in a longer list it would be
        // looked up as a load.
        if (o.nomes.contains(QStringLiteral("tudo")) && o.nomes.size() > 1)
            throw Uso("carga tudo não se combina com outras cargas");
        // Without an answer the load would be set to ask, and Terminal::pergunta throws on any
        // question.
        if ((o.nomes.contains(QStringLiteral("produtos")) || o.nomes.contains(QStringLiteral("tudo")))
            && o.zerar.isEmpty())
            throw Uso("a carga de produtos precisa de --zerar-produtos sim|nao");
    } else if (c == QLatin1String("confere")) {
        // An empty list passes, and the check then covers every definition.
        for (const QString &n : o.nomes) {
            if (!comandoDeCarga(n))
                throw Uso("carga desconhecida: " + s(n));
            if (conferencia::definicoesDoComando(n).empty())
                throw Uso("a carga " + s(n) + " não copia linhas para o PDV: não há o que conferir");
        }
    } else if (c == QLatin1String("enviar") || c == QLatin1String("excluir")) {
        // Both commands take nomes.first() as the queue entry, so there must be exactly one.
        if (o.nomes.size() != 1)
            throw Uso("o comando " + s(c) + " precisa de um ARQUIVO da fila");
    } else if (!o.nomes.isEmpty()) {
        throw Uso("argumento inesperado: " + s(o.nomes.first()));
    }
    return o;
}

} // namespace sinc::cli
