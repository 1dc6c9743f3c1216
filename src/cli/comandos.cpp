// The commands of the headless front end.
#include "cli/terminal.h"
#include "app/motor.h"
#include "cli/opcoes.h"

#include "app/principal.h"
#include "conferencia/relatorio.h"
#include "core/sinais.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace sinc {

namespace {

// Seconds since the timer started, with a decimal point whatever the
// regional settings: the benchmarks read these lines.
QString segundos(const QElapsedTimer &tempo) { return QString::number(double(tempo.nsecsElapsed()) / 1e9, 'f', 3); }

void selecionaOuFalha(TFrmPrincipal &p, const QString &codigo)
{
    if (!p.registro().selecionaPDV(codigo))
        throw std::runtime_error(("PDV não encontrado no cadastro: " + codigo).toStdString());
}

void executaCargas(TFrmPrincipal &p, const cli::Opcoes &o)
{
    p.cargas().defineRespostaZerarProdutos(o.zerar.isEmpty()                    ? RespostaZerar::Perguntar
                                         : o.zerar == QLatin1String("sim") ? RespostaZerar::Sim
                                                                           : RespostaZerar::Nao);
    if (o.nomes == QStringList{QStringLiteral("tudo")}) {
        p.BtnSincPDVS_CompletoClick();
        return;
    }
    // The loads behind each name, in order, as the menu runs them, on one
    // connection to the PDV.
    QElapsedTimer tempo;
    tempo.start();
    const Registro::Alvo alvo(p.registro(), p.registro().pdvSelecionado());
    p.registro().ConectaBasePDV();
    for (const QString &n : o.nomes)
        p.cargas().executa(*comandoDeCarga(n));
    // For the benchmarks: the loads' own time, from connecting to the PDV
    // to the last commit (the back office is connected before, as in the
    // window), without the start of the process.
    if (qEnvironmentVariableIsSet("SINC_TEMPO_CARGAS"))
        std::fprintf(stderr, "tempo das cargas: %s s\n", qPrintable(segundos(tempo)));
}

// Points the queue view at the PDV's queue and selects the named entry.
void selecionaArquivo(TFrmPrincipal &p, const QString &arquivo)
{
    p.fila().atualizaVista();
    const int i = p.fila().vista().items().indexOf(arquivo);
    if (i < 0)
        throw std::runtime_error(
            ("arquivo não está na fila do PDV: " + arquivo).toStdString());
    p.fila().selecionaEntrada(i);
}

// Entries of a queue folder as the cycle lists them (none when it does not
// exist).
int contaArquivos(const QString &pasta)
{
    FileList lista;
    lista.setDirectory(pasta);
    return lista.count();
}

// The back office of the INI file, for a command whose report is its whole
// output: its connect writes no "Conectado a:" line.
void apontaRetaguardaEmSilencio(TFrmPrincipal &p)
{
    p.localizaRetaguarda();
    p.retaguarda().afterConnect = nullptr;
    p.retaguarda().setDatabase(p.caminhoRetaguarda());
}

// "status": every PDV of the register with its ONLINE, its last sync and
// the files waiting in its queue and in its "SQL_ERROR". Reads only: no
// ping, no folder made, nothing written.
void status(TFrmPrincipal &p, bool json)
{
    apontaRetaguardaEmSilencio(p);
    db::Query q(p.retaguarda());
    q.setSql({QStringLiteral("SELECT * FROM CAD_PDV ORDER BY CODIGO")});
    q.open();
    // Rows whose names share one queue folder: said on standard error, and
    // each row's partners in "conflito".
    QList<LinhaDoCadastro> cadastro;
    for (q.first(); !q.eof(); q.next())
        cadastro.append({q.field(QStringLiteral("CODIGO")).asString(), q.field(QStringLiteral("NOME")).asString()});
    QHash<QString, QStringList> parceiros;
    for (const GrupoEmConflito &g : conflitosDePasta(cadastro)) {
        p.diario().erro(avisoConflito(g));
        for (const LinhaDoCadastro &a : g)
            for (const LinhaDoCadastro &b : g)
                if (a.codigo != b.codigo)
                    parceiros[a.codigo] << b.codigo;
    }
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
        // An IP that can be no database address is a fault of the register:
        // said on standard error, and its reason in "endereco_errado".
        const QString ip = q.field(QStringLiteral("IP")).asString();
        const EnderecoPdv endereco = EnderecoPdv::le(ip);
        if (!endereco.valido())
            p.diario().erro(QStringLiteral(" - ") + linhaEnderecoErrado(nome, ip, endereco.erro));
        const bool temPasta = Fila::nomePastaValido(nome);
        const int fila = temPasta ? contaArquivos(p.fila().pastaFila(nome)) : 0;
        const int erros = temPasta ? FileList::arquivosDeErro(p.fila().pastaFila(nome) + QStringLiteral("/SQL_ERROR")) : 0;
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
            QJsonArray conflito;
            for (const QString &c : parceiros.value(codigo.asString()))
                conflito.append(c.toLongLong());
            o[QStringLiteral("conflito")] = conflito;
            o[QStringLiteral("endereco_errado")] = endereco.valido() ? QJsonValue() : QJsonValue(endereco.erro);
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

// "confere": what each load would write now against what the PDV holds.
// Without --corrige it writes nothing anywhere: no folder made, no ping, no
// trace file; only the report on standard output (and errors on standard
// error). An unknown PDV is a usage error.
int confere(TFrmPrincipal &p, Terminal &t, const cli::Opcoes &o)
{
    std::optional<Pdv> pdv;
    if (!p.despacha([&] {
            apontaRetaguardaEmSilencio(p);
            pdv = p.registro().leiaPDV(o.pdv);
        }))
        return 1;
    if (!pdv) {
        std::fprintf(stderr, "sincronizador: PDV não encontrado no cadastro: %s\n\n%s", qPrintable(o.pdv), cli::kUso);
        return 2;
    }
    conferencia::Resultado r;
    QElapsedTimer tempo;
    tempo.start();
    if (!p.despacha([&] { r = p.conferePDV(*pdv, o.nomes, o.corrige); }))
        return 1;
    // For the benchmarks: the check's own time, from connecting to the PDV
    // to the last row compared (as the loads' own time is measured).
    if (qEnvironmentVariableIsSet("SINC_TEMPO_CARGAS"))
        std::fprintf(stderr, "tempo da conferência: %s s\n", qPrintable(segundos(tempo)));
    const QByteArray b = o.json ? QJsonDocument(conferencia::jsonDoResultado(r)).toJson(QJsonDocument::Indented)
                                : (conferencia::linhasDoResultado(r).join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    std::fflush(stderr);
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
    return r.difere() || r.temErro() || t.erros > 0 || t.linhasDeErro > 0 ? 1 : 0;
}

int automatico(TFrmPrincipal &p, Terminal &t)
{
    t.bombear = true;
    // SIGINT, SIGTERM or SIGHUP: no new tick starts, the operation in
    // progress ends at its next pump (sinais.h) and the loop ends.
    QObject contexto;
    sinais::aoSinal(&contexto, [&p](int) {
        p.ligaVigia(false);
        p.ligaEnvio(false);
        QCoreApplication::exit(0);
    });

    p.ligaMotor();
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
    cli::Opcoes o;
    try {
        o = cli::analisa(args);
    } catch (const cli::Uso &e) {
        std::fprintf(stderr, "sincronizador: %s\n\n%s", e.what(), cli::kUso);
        return 2;
    }
    if (o.pedido == cli::Pedido::Ajuda) {
        std::fputs(cli::kUso, stdout);
        return 0;
    }
    if (o.pedido == cli::Pedido::Versao) {
        std::printf("sincronizador %s\n", SINC_VERSAO);
        return 0;
    }

    Terminal t;
    TFrmPrincipal p(t, Config::doAmbiente());
    // Reports that only read write nothing anywhere, no log file either.
    if (o.comando == QLatin1String("status") || (o.comando == QLatin1String("confere") && !o.corrige))
        p.arquivoDeLog().desliga();
    if (o.comando == QLatin1String("automatico"))
        return automatico(p, t);
    if (o.comando == QLatin1String("status"))
        return p.despacha([&] { status(p, o.json); }) && t.linhasDeErro == 0 ? 0 : 1;
    if (o.comando == QLatin1String("confere"))
        return confere(p, t, o);

    int naoEnviadas = 0;   // queues left waiting behind an offline PDV
    int falhasDoMotor = 0; // entries that failed and PDVs not reached, on the engine's workers
    const bool ok = p.despacha([&] {
        p.FormCreate();
        const QString &c = o.comando;
        if (c == QLatin1String("fila")) {
            // The watchdog's pass, then the cycles, on the engine's workers:
            // the PDVs side by side.
            p.ligaMotor();
            Motor &motor = *p.motor();
            motor.passaVigia();
            motor.esperaTudo();
            for (int i = 0; i < o.ciclos; ++i) {
                motor.cicloDeEnvio();
                motor.esperaTudo();
            }
            falhasDoMotor = motor.falhas();
            // Queues left waiting behind an offline PDV are named, and the
            // command has not done its work.
            for (const QString &nome : motor.foraDoArComFila()) {
                p.diario().erro(QStringLiteral(" - PDV ") + nome
                              + QStringLiteral(" OFF LINE: OS ARQUIVOS DA SUA FILA NÃO FORAM ENVIADOS."));
                ++naoEnviadas;
            }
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
                p.registro().passaPing(false);
            }
            return;
        }
        selecionaOuFalha(p, o.pdv);
        // The PDV's work runs on its worker of the engine, as the window's
        // commands do; an error there is shown as here and fails the command.
        p.ligaMotor();
        auto falhas = std::make_shared<int>(0);
        p.motor()->pedeNoPdv(o.pdv, [&o, c, falhas](TFrmPrincipal &n) {
            const int antes = n.fila().falhas();
            const auto conta = qScopeGuard([&] { *falhas = n.fila().falhas() - antes; });
            if (c == QLatin1String("carga")) {
                executaCargas(n, o);
            } else if (c == QLatin1String("enviar")) {
                selecionaArquivo(n, o.nomes.first());
                // An entry whose row is in use on the PDV stays queued: its
                // line is the report (and the status 1).
                if (!n.BtnEnviaComandoClick() && !n.fila().entradaEmUso())
                    throw std::runtime_error(("o arquivo não foi aplicado: " + o.nomes.first()).toStdString());
            } else if (c == QLatin1String("excluir")) {
                selecionaArquivo(n, o.nomes.first());
                n.MenuItem1Click();
            }
        });
        p.motor()->esperaTudo();
        falhasDoMotor = *falhas;
    });
    // An error box shown, an error-log line written or a queue entry that
    // failed makes the whole command fail, even when it went on to its end.
    return ok && t.erros == 0 && t.linhasDeErro == 0 && p.fila().falhas() == 0 && falhasDoMotor == 0 && naoEnviadas == 0 ? 0 : 1;
}

} // namespace sinc
