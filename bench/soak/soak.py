#!/usr/bin/env python3
"""Fault soak of automatic mode over a store of PDVs; started by soak.sh,
which builds the programs and describes the run. Arguments: SECONDS BUILD_DIR."""
import concurrent.futures
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
DUR = int(sys.argv[1])
BUILD = sys.argv[2]
PROG = os.path.join(BUILD, 'sincronizador')
RELE = os.path.join(BUILD, 'soak_rele')
PW = os.environ.get('ISC_PASSWORD', 'qlwtrbzno')
PDVS = int(os.environ.get('SOAK_PDVS', '20'))
VAGAS = int(os.environ.get('SOAK_FALHAS', '4'))   # PDVs under a fault at any moment
LIMITE_SAO = 15.0      # a healthy PDV's change lands within this
LIMITE_RETOMA = 45.0   # a troubled PDV is served again within this after its fault
ESPERA_SONDA = 120.0   # a probe not applied by then is given up
CHAVES = 300           # customer keys 1..CHAVES, in every PDV from the start

# Shortened settings of the program (the operator's defaults are longer).
AMBIENTE = {
    'SINCRONIZADOR_CONNECT_TIMEOUT_MS': '5000',
    'SINCRONIZADOR_STALL_TIMEOUT_MS': '10000',
    'SINCRONIZADOR_REPING_MS': '15000',
    'SINCRONIZADOR_LOCK_TIMEOUT_MS': '2000',
}
for k in AMBIENTE:
    AMBIENTE[k] = os.environ.get(k, AMBIENTE[k])

TIPOS_PDV = ['attach', 'shut', 'link', 'badfile', 'sale', 'refuse', 'drop']
TIPOS_GERAIS = ['term', 'office']   # the program restarted; its back-office attachment killed
TIPOS = TIPOS_PDV + TIPOS_GERAIS

W = tempfile.mkdtemp(prefix='sinc-soak.', dir='/tmp')
os.chmod(W, 0o777)
RAIZ = os.path.join(W, 'raiz') + '/'
os.makedirs(RAIZ)
LOG = open(os.path.join(W, 'soak.log'), 'a')
T0 = time.time()
L = threading.RLock()   # guards the state below and the queue files' ledger


def say(msg):
    with L:
        linha = time.strftime('%H:%M:%S') + ' ' + msg
        print(linha, flush=True)
        LOG.write(linha + '\n')
        LOG.flush()


def isql(banco, sql, timeout=120):
    r = subprocess.run(['isql-fb', '-q', '-user', 'SYSDBA', '-password', PW, '-ch', 'UTF8', '127.0.0.1:' + banco],
                       input=sql, capture_output=True, text=True, timeout=timeout)
    return r.stdout + r.stderr


def valores(banco, consulta):
    saida = isql(banco, 'SET HEADING OFF;\n' + consulta + '\n')
    return [l.strip() for l in saida.splitlines() if l.strip()]


def executa(banco, sql):
    return isql(banco, sql + '\nCOMMIT;\n')


def cria(arquivo, charset, esquema):
    isql_cria = ("SET NAMES UTF8;\nCREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET %s;\n"
                 % (arquivo, PW, charset))
    subprocess.run(['isql-fb', '-q', '-user', 'SYSDBA', '-password', PW, '-ch', 'UTF8'], input=isql_cria,
                   capture_output=True, text=True, check=True)
    subprocess.run(['isql-fb', '-q', '-user', 'SYSDBA', '-password', PW, '-ch', 'UTF8', '127.0.0.1:' + arquivo,
                    '-i', os.path.join(SRC, 'tests', 'schema', esquema + '.sql')], capture_output=True, check=True)


# ---- the store: a back office and PDVS PDV databases, each PDV behind a host of its own
RET = os.path.join(W, 'ret.fdb')
BASE = {i: os.path.join(W, 'pdv%d.fdb' % i) for i in range(1, PDVS + 1)}
NOME = {i: 'CX%02d' % i for i in range(1, PDVS + 1)}


class Rele:
    """The hosts (build/soak_rele): one line per command, one answer each."""

    def __init__(self):
        self.p = subprocess.Popen([RELE, str(PDVS)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        linha = self.p.stdout.readline().split()
        if len(linha) != PDVS:
            raise SystemExit('soak: no namespace hosts')
        self.ip = {i + 1: ip for i, ip in enumerate(linha)}
        self.trava = threading.Lock()

    def __call__(self, cmd, i):
        with self.trava:
            self.p.stdin.write('%s %d\n' % (cmd, i))
            self.p.stdin.flush()
            resposta = self.p.stdout.readline().strip()
        if not resposta.endswith(' ok'):
            say('  relay: %s %d: %s' % (cmd, i, resposta or 'no answer'))

    def fecha(self):
        try:
            self.p.stdin.close()
            self.p.wait(30)
        except Exception:
            self.p.kill()


# ---- change files and the ledger of what each PDV must end up holding
ESPERA = {}   # (pdv, key) -> last value written
ESCRITAS = 0


def pasta(i):
    return os.path.join(RAIZ, 'PDV', 'EXPORT', NOME[i])


def nome(tabela, campo, chave):
    return tabela.ljust(25, '!') + 'A_' + campo.ljust(20, '@') + str(chave) + '.TXT'


def escreve(i, k, valor):
    """Queues a customer change for PDV i; returns the file's path."""
    global ESCRITAS
    f = os.path.join(pasta(i), nome('CAD_CLIENTES', 'CODIGO', k))
    with L:
        with open(f + '.tmp', 'wb') as out:
            out.write(('CODIGO=%d\r\nNOME=%s\r\n' % (k, valor)).encode('cp1252'))
        os.replace(f + '.tmp', f)
        ESPERA[(i, k)] = valor
        ESCRITAS += 1
    return f


# ---- the program
class Programa:
    def __init__(self):
        self.p = None
        self.runs = 0
        self.statuses = []
        self.crashes = 0
        self.inesperadas = 0
        self.trava = threading.RLock()
        self.env = dict(os.environ, TORVESAVAREJO_DIR=RAIZ, ISC_PASSWORD=PW, **AMBIENTE)

    def inicia(self):
        self.runs += 1
        self.p = subprocess.Popen([PROG, 'automatico'], cwd=W, env=self.env,
                                  stdout=open(os.path.join(W, 'prog.out'), 'a'),
                                  stderr=open(os.path.join(W, 'prog.err'), 'a'))

    def anota(self, rc):
        self.statuses.append(rc)
        if rc < 0 or rc >= 128:
            self.crashes += 1

    def termina(self):
        """SIGTERM; returns the exit status."""
        with self.trava:
            self.p.send_signal(signal.SIGTERM)
            try:
                rc = self.p.wait(60)
            except subprocess.TimeoutExpired:
                say('  the program did not end within 60 s of SIGTERM: killed')
                self.p.kill()
                rc = self.p.wait()
                self.crashes += 1
            self.anota(rc)
            return rc

    def reinicia(self):
        with self.trava:
            rc = self.termina()
            self.inicia()
            return rc

    def vigia(self):
        """An exit nobody asked for is counted and the program started again."""
        with self.trava:
            if self.p.poll() is not None:
                self.inesperadas += 1
                self.anota(self.p.returncode)
                say('  the program ended by itself, status %d: started again' % self.p.returncode)
                self.inicia()


# ---- probes: change files whose landing is timed
class Sonda:
    def __init__(self, i, sadio):
        global CHAVE
        with L:
            CHAVE += 1
            self.k = CHAVE
            self.i = i
            self.sadio = sadio
            self.t0 = time.time()
            self.t1 = None
            self.f = escreve(i, self.k, 'SONDA %d' % self.k)
            SONDAS.append(self)

    def espera(self, limite=ESPERA_SONDA):
        fim = self.t0 + limite
        while self.t1 is None and time.time() < fim:
            time.sleep(0.2)
        return self.t1


CHAVE = 100000
SONDAS = []          # every probe
PROBLEMA = {}        # pdv -> fault kind, while the PDV is troubled
FALTAS = []          # every fault


class Falta:
    def __init__(self, tipo, i):
        self.tipo, self.i = tipo, i
        self.inicio = time.time()
        self.fim = None        # the fault removed
        self.servido = None    # the troubled PDV (or, for a fault of the program, any) served again
        with L:
            FALTAS.append(self)

    def ativa(self, t0, t1):
        return self.inicio < t1 and (self.servido or time.time()) > t0


def vigia_sondas():
    while True:
        with L:
            abertas = [s for s in SONDAS if s.t1 is None]
        for s in abertas:
            if not os.path.exists(s.f):
                s.t1 = time.time()
        time.sleep(0.2)


def sondas_sadias(fim):
    """A probe every 2 s for the next PDV not under a fault, round-robin."""
    proximo = 1
    while time.time() < fim:
        with L:
            ocupados = set(PROBLEMA) | {s.i for s in SONDAS if s.t1 is None and s.sadio}
            for _ in range(PDVS):
                i, proximo = proximo, proximo % PDVS + 1
                if i not in ocupados:
                    Sonda(i, True)
                    break
        time.sleep(2)


# ---- faults
def escolhe(tipo):
    """A PDV neither troubled nor waiting for a healthy probe, marked troubled."""
    while True:
        with L:
            livres = [i for i in range(1, PDVS + 1) if i not in PROBLEMA
                      and not any(s.i == i and s.t1 is None and s.sadio for s in SONDAS)]
            if livres:
                i = random.choice(livres)
                PROBLEMA[i] = tipo
                return i
        time.sleep(0.5)


def abre_venda(i):
    """A sale on PDV i: a second attachment holding an uncommitted UPDATE of a
    customer row, then a change queued for that row. Returns the isql process."""
    for _ in range(5):
        k = random.randint(1, CHAVES)
        p = subprocess.Popen(['isql-fb', '-q', '-user', 'SYSDBA', '-password', PW, '-ch', 'UTF8', '127.0.0.1:' + BASE[i]],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        p.stdin.write("SET COUNT ON;\nSET TRANSACTION WAIT LOCK TIMEOUT 5;\n"
                      "UPDATE CAD_CLIENTES SET NOME = 'EM VENDA', LIMITECRED = COALESCE(LIMITECRED, 0) + 1 WHERE CODIGO = %d;\n"
                      "SELECT 'PRONTO' FROM RDB$DATABASE;\n" % k)
        p.stdin.flush()
        saida = ''
        limite = time.time() + 30
        while 'PRONTO' not in saida and time.time() < limite and p.poll() is None:
            saida += p.stdout.readline()
        if 'Records affected: 1' in saida and 'failed' not in saida:
            escreve(i, k, 'VENDA %d' % ESCRITAS)
            return p, k
        p.stdin.close()
        p.kill()
        p.wait()
    return None, None


def fecha_venda(p, commit):
    try:
        p.stdin.write('%s;\nQUIT;\n' % ('COMMIT' if commit else 'ROLLBACK'))
        p.stdin.flush()
        p.wait(30)
    except Exception:
        p.kill()
        p.wait()


def mata_conexoes(banco):
    executa(banco, 'DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION;')


def aplica(tipo, i, rele):
    """Applies a fault of this kind to PDV i for a while, then removes it."""
    if tipo == 'attach':   # the program's attachments to the PDV killed again and again
        fim = time.time() + random.uniform(20, 40)
        while time.time() < fim:
            mata_conexoes(BASE[i])
            time.sleep(random.uniform(3, 8))
    elif tipo == 'shut':
        subprocess.run(['gfix', '-user', 'SYSDBA', '-password', PW, '-shut', 'full', '-force', '0', '127.0.0.1:' + BASE[i]],
                       capture_output=True)
        time.sleep(random.uniform(15, 45))
        subprocess.run(['gfix', '-user', 'SYSDBA', '-password', PW, '-online', '127.0.0.1:' + BASE[i]], capture_output=True)
    elif tipo == 'link':
        rele('down', i)
        time.sleep(random.uniform(20, 60))
        rele('up', i)
    elif tipo == 'badfile':
        f = os.path.join(pasta(i), nome('TABELA_QUE_NAO_EXISTE', 'CODIGO', 1))
        with open(f, 'wb') as out:
            out.write(b'CODIGO=1\r\n')
        time.sleep(60)
        try:
            os.remove(f)
        except FileNotFoundError:
            pass
    elif tipo == 'sale':
        p, k = abre_venda(i)
        if p is None:
            say('  no row of %s could be locked' % NOME[i])
            return
        commit = random.random() < 0.5
        say('  sale open on %s customer %d (%s at the end)' % (NOME[i], k, 'commit' if commit else 'rollback'))
        time.sleep(random.uniform(20, 90))
        fecha_venda(p, commit)
    elif tipo in ('refuse', 'drop'):
        rele(tipo, i)
        time.sleep(random.uniform(20, 90))
        rele('serve', i)


def retoma(f, i):
    """The time from the fault's end until a probe written then is applied."""
    s = Sonda(i, False)
    t1 = s.espera()
    f.servido = t1 or time.time()
    if t1 is None:
        say('  %s: %s not served again within %d s' % (f.tipo, NOME[i], ESPERA_SONDA))
    else:
        say('  %s: %s served again %.1f s after the fault' % (f.tipo, NOME[i], t1 - f.fim))


def vaga(n, fim, rele):
    """One of the VAGAS faults that run side by side: kind after kind, each on a
    PDV not troubled at the moment."""
    k = n * 2
    while time.time() < fim:
        tipo = TIPOS_PDV[k % len(TIPOS_PDV)]
        k += 1
        i = escolhe(tipo)
        say('fault %s: %s' % (tipo, NOME[i]))
        f = Falta(tipo, i)
        try:
            aplica(tipo, i, rele)
        except Exception as e:   # the soak goes on; the fault is logged
            say('  fault %s on %s: %s' % (tipo, NOME[i], e))
        f.fim = time.time()
        retoma(f, i)
        with L:
            del PROBLEMA[i]


def faltas_gerais(fim, prog):
    """Now and then a fault of the program itself, on top of the PDVs' ones."""
    k = 0
    proxima = time.time() + random.uniform(60, 120)
    while time.time() < fim:
        if time.time() < proxima:
            time.sleep(1)
            continue
        tipo = TIPOS_GERAIS[k % 2]
        k += 1
        f = Falta(tipo, None)
        if tipo == 'term':
            say('fault term: SIGTERM, then a restart')
            say('  exit status %d' % prog.reinicia())
        else:
            say('fault office: the back-office attachment killed')
            executa(RET, 'DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = %d;' % prog.p.pid)
        f.fim = time.time()
        with L:
            livres = [i for i in range(1, PDVS + 1) if i not in PROBLEMA] or [1]
        retoma(f, random.choice(livres))
        proxima = time.time() + random.uniform(120, 200)


def escritor(fim):
    """Ordinary changes, about ten a second, for every PDV (troubled or not)."""
    while time.time() < fim:
        for _ in range(5):
            escreve(random.randint(1, PDVS), random.randint(1, CHAVES), 'V%d' % ESCRITAS)
        time.sleep(0.5)


EMPRESA = {'tentadas': 0, 'feitas': 0, 'ok': 0}   # ok: the value of the last one completed


def carga_empresa(prog):
    """`carga empresa` for a PDV not troubled: the company row changes in the
    back office and goes to every PDV's queue. True when it completed."""
    with L:
        EMPRESA['tentadas'] += 1
        n = EMPRESA['tentadas']
        livres = [i for i in range(1, PDVS + 1) if i not in PROBLEMA] or [1]
        i = random.choice(livres)
    executa(RET, "UPDATE EMPRESA SET FANTASIA = 'LOJA %d' WHERE CODIGO = 1;" % n)
    with open(os.path.join(W, 'empresa.out'), 'a') as out:
        r = subprocess.run([PROG, 'carga', 'empresa', '--pdv', str(i)], cwd=W, env=prog.env, stdout=out, stderr=out)
    if r.returncode == 0:
        EMPRESA['ok'] = n
        EMPRESA['feitas'] += 1
    return r.returncode == 0


def cargas(fim, prog):
    while time.time() < fim:
        time.sleep(random.uniform(15, 30))
        carga_empresa(prog)


CARGA = {'max': 0.0}


def carga_maquina(fim):
    while time.time() < fim:
        with open('/proc/loadavg') as f:
            CARGA['max'] = max(CARGA['max'], float(f.read().split()[0]))
        time.sleep(5)


def arquivos_na_fila():
    n = 0
    for i in BASE:
        n += sum(1 for e in os.scandir(pasta(i)) if e.is_file())
    return n


def arquivos_sql_error():
    n = 0
    for i in BASE:
        d = os.path.join(pasta(i), 'SQL_ERROR')
        if os.path.isdir(d):
            n += sum(1 for e in os.scandir(d) if e.is_file())
    return n


def confere():
    """Every key of the ledger once, with its last value, in its PDV; the
    company row as the last company load left it. Returns (verified, wrong)."""
    verificadas = erradas = 0
    for i in BASE:
        linhas = {}
        for linha in valores(BASE[i], "SELECT CODIGO || '=' || COALESCE(NOME, '') FROM CAD_CLIENTES;"):
            k, _, v = linha.partition('=')
            linhas.setdefault(int(k), []).append(v)
        for (j, k), v in sorted(ESPERA.items()):
            if j != i:
                continue
            if linhas.get(k) == [v]:
                verificadas += 1
            else:
                erradas += 1
                if erradas <= 10:
                    say('  wrong: %s key %d expected %r, has %r' % (NOME[i], k, v, linhas.get(k)))
        if EMPRESA['ok']:
            emp = valores(BASE[i], 'SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 1;')
            if emp != ['LOJA %d' % EMPRESA['ok']]:
                erradas += 1
                say('  %s company: %r, expected LOJA %d' % (NOME[i], emp, EMPRESA['ok']))
    return verificadas, erradas


def relatorio(verificadas, erradas, restam, prog, cores):
    """Prints the figures; True when every rule held."""
    def fim(s):
        return s.t1 or time.time()

    def durante(s, faltas):
        return [f for f in faltas if f.ativa(s.t0, fim(s))]

    sadias = [s for s in SONDAS if s.sadio]
    reinicios = [f for f in FALTAS if f.tipo == 'term']
    contadas = [s for s in sadias if not durante(s, reinicios)]   # while the program restarts no PDV is healthy
    say('fault kind   count  healthy probes  worst healthy  worst resume')
    for tipo in TIPOS + ['none']:
        fs = [f for f in FALTAS if f.tipo == tipo]
        if tipo == 'none':
            ps = [s for s in contadas if not durante(s, FALTAS)]
        else:
            ps = [s for s in (sadias if tipo == 'term' else contadas) if durante(s, fs)]
        pior = max((fim(s) - s.t0 for s in ps), default=0.0)
        retomadas = [f.servido - f.fim for f in fs if f.servido and f.fim]
        say('%-10s %6s %15d %13.1f s %11s' % (tipo, '-' if tipo == 'none' else len(fs), len(ps), pior,
                                               '%.1f s' % max(retomadas) if retomadas else '-'))
    lentas = sorted((s for s in contadas if s.t1 is None or s.t1 - s.t0 > LIMITE_SAO), key=lambda s: s.t0 - fim(s))
    say('healthy-PDV probes: %d, worst %.1f s, over %d s: %d (and %d while the program restarted, not held to it)'
        % (len(contadas), max((fim(s) - s.t0 for s in contadas), default=0.0), LIMITE_SAO, len(lentas),
           len(sadias) - len(contadas)))
    for s in lentas[:10]:
        ativas = sorted({'%s %s' % (f.tipo, NOME.get(f.i, '')) for f in durante(s, FALTAS)})
        say('  %s probe at +%.0f s: %s (faults: %s)' % (NOME[s.i], s.t0 - T0, '%.1f s' % (s.t1 - s.t0) if s.t1
                                                      else 'never applied', ', '.join(ativas)))
    lentas_r = sorted((f for f in FALTAS if f.servido and f.fim and f.servido - f.fim > LIMITE_RETOMA),
                      key=lambda f: f.fim - f.servido)
    nao = [f for f in FALTAS if f.fim and not f.servido]
    say('resumes over %d s: %d; not resumed within %d s: %d' % (LIMITE_RETOMA, len(lentas_r), ESPERA_SONDA, len(nao)))
    for f in lentas_r[:10]:
        say('  %s on %s at +%.0f s: served again %.1f s after it ended' % (
            f.tipo, NOME.get(f.i, 'the program'), f.inicio - T0, f.servido - f.fim))
    say('changes written: %d (keys: %d, with the %d customers each PDV had at the start); verified: %d; '
        'wrong or missing: %d; company loads: %d of %d completed'
        % (ESCRITAS, len(ESPERA), CHAVES, verificadas, erradas, EMPRESA['feitas'], EMPRESA['tentadas']))
    say('queue files left: %d; files in SQL_ERROR: %d; runs: %d; exit statuses: %s; crashes: %d; '
        'ended by themselves: %d; core files: %d'
        % (restam, arquivos_sql_error(), prog.runs, ' '.join(map(str, prog.statuses)), prog.crashes,
           prog.inesperadas, cores))

    def linhas(arquivo, texto):
        with open(os.path.join(W, arquivo), encoding='utf-8', errors='replace') as f:
            return sum(texto in linha for linha in f)
    say('in the logs of the program: rows in use on a PDV %d, stalls %d, "PARALIZADO" messages %d, off-line lines %d'
        % (linhas('prog.err', 'EM USO NO PDV'), linhas('prog.err', 'Sem resposta de'),
           linhas('prog.out', 'PARALIZADO'), linhas('prog.err', '(OFF LINE)')))
    with open('/proc/loadavg') as f:
        say('load average: highest 1-min %.1f during the run; now %s' % (CARGA['max'], ' '.join(f.read().split()[:3])))
    return (erradas == 0 and restam == 0 and prog.crashes == 0 and prog.inesperadas == 0 and cores == 0
            and not lentas and not lentas_r and not nao)


def main():
    global T0
    cria(RET, 'UTF8', 'retaguarda')
    semente = ("SET TERM ^;\nEXECUTE BLOCK AS DECLARE k INTEGER = 1; BEGIN WHILE (k <= %d) DO BEGIN "
               "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (:k, 'INICIAL ' || :k); k = k + 1; END END^\n"
               "SET TERM ;^\n" % CHAVES)

    def pdv(i):
        cria(BASE[i], 'WIN1252', 'pdv')
        executa(BASE[i], semente)
    with concurrent.futures.ThreadPoolExecutor(4) as ex:
        list(ex.map(pdv, BASE))
    for i in BASE:
        for k in range(1, CHAVES + 1):
            ESPERA[(i, k)] = 'INICIAL %d' % k
    with open(os.path.join(RAIZ, '01.INI'), 'w') as f:
        f.write('[GENERAL]\nDATABASE=127.0.0.1:%s\n' % RET)
    rele = Rele()
    registro = ''.join("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (%d, '%s', '%s', '%s', 1);\n"
                       % (i, NOME[i], rele.ip[i], BASE[i]) for i in BASE)
    executa(RET, registro + "INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (1, 'LOJA 0');")
    for i in BASE:
        os.makedirs(pasta(i), exist_ok=True)

    threading.Thread(target=vigia_sondas, daemon=True).start()
    prog = Programa()
    prog.inicia()
    # The run starts once every PDV has been served (the program's start is
    # not part of it).
    primeiras = [Sonda(i, False) for i in BASE]
    for s in primeiras:
        s.espera(180)
    if any(s.t1 is None for s in primeiras):
        say('soak: the program did not serve every PDV within 180 s of its start')
        prog.termina()
        rele.fecha()
        return 1
    say('every PDV served %.1f s after the program started' % (max(s.t1 for s in primeiras) - primeiras[0].t0))
    T0 = time.time()
    fim = T0 + DUR
    say('soak: %d s, %d PDVs (hosts %s to %s), %d under a fault at any moment, in %s; settings %s'
        % (DUR, PDVS, rele.ip[1], rele.ip[PDVS], VAGAS, W,
           ' '.join('%s=%s' % (k.replace('SINCRONIZADOR_', ''), v) for k, v in AMBIENTE.items())))
    trabalho = [threading.Thread(target=escritor, args=(fim,)), threading.Thread(target=sondas_sadias, args=(fim,)),
                threading.Thread(target=cargas, args=(fim, prog)), threading.Thread(target=carga_maquina, args=(fim,)),
                threading.Thread(target=faltas_gerais, args=(fim, prog))]
    trabalho += [threading.Thread(target=vaga, args=(n, fim, rele)) for n in range(VAGAS)]
    for t in trabalho:
        t.start()
    ok = False
    try:
        while any(t.is_alive() for t in trabalho):
            prog.vigia()
            time.sleep(1)

        say('faults over; the last company load, then the queues drain')
        for _ in range(3):
            if carga_empresa(prog):
                break
        limite = time.time() + 180
        while arquivos_na_fila() and time.time() < limite:
            prog.vigia()
            time.sleep(0.5)
        prog.termina()
        restam = arquivos_na_fila()
        verificadas, erradas = confere()
        cores = sum(1 for e in os.scandir(W) if e.name.startswith('core'))
        ok = relatorio(verificadas, erradas, restam, prog, cores)
    finally:
        if prog.p and prog.p.poll() is None:
            prog.p.kill()
        rele.fecha()
    say('%s; details in %s' % ('PASS' if ok else 'FAIL', W))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
