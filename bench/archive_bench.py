# The archiver's throughput: 16 stations' recordings (made once by real
# MirelRec replaying MINUTES of the hour of PCM through a plan cutting a new
# file every MINUTES/3 minutes: 3 MP3 files each) copied by MirelArchive to `rclone serve webdav` on loopback until
# every station's journal confirms them, against `rclone copy --transfers 4`
# of the same files to an empty folder on the same server.
#
#   archive_bench.py BIN_DIR BENCH_DIR DATA_DIR RUNS MINUTES
import ctypes, json, os, shutil, signal, socket, subprocess, sys, time
from concurrent.futures import ThreadPoolExecutor

bin_dir, bench_dir, data, runs, minutes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
STATIONS, PLAN_MINUTES, TRANSFERS = 16, max(1, minutes // 3), 4
A = os.path.join(data, f"archive-{minutes}")
wav = os.path.join(A, "cut.wav")
libc = ctypes.CDLL(None, use_errno=True)
children = []


def dies_with_us():
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start(args, **kw):
    p = subprocess.Popen(args, preexec_fn=dies_with_us, **kw)
    children.append(p)
    return p


def end(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def on_signal(sig, frame):
    sys.exit(1)  # the finally below ends the children


signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGINT, on_signal)
st = [os.path.join(A, f"st{i:02d}") for i in range(STATIONS)]


def record(i):
    d = st[i]
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(f"{d}/set")
    os.makedirs(f"{d}/out")
    subprocess.run([f"{bench_dir}/mirel_make_plan", f"{d}/set/MirelRec.D01", str(PLAN_MINUTES)], check=True)
    with open(f"{d}/set/MirelRec.ini", "w") as f:
        f.write(f"[GENERAL]\nSHOW_COUNTER_ON_START=0\n[RECORD_A]\nPATH={d}/out/\nOUT_PROP_ID=380\nAUTO_RECORD=1\n"
                f"[ARCHIVE]\nREMOTE=dav:st{i:02d}/\nRCLONE_CONFIG={A}/rclone.conf\nRETRY_SECONDS=1\n")
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %e %M", "-o", f"{d}/time.txt", f"{bin_dir}/MirelRec",
                        "--headless", "--settings-dir", f"{d}/set", "--input-file", wav, "--input-once", "--fast",
                        "--clock", "2026-01-05 00:00:00"], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"MirelRec of station {i} ended with {r.returncode}: {r.stderr[-500:]}")


def recordings(i):
    return sorted(os.path.join(st[i], "out", n) for n in os.listdir(os.path.join(st[i], "out")) if n.endswith(".mp3"))


def journalled(i):
    try:
        with open(os.path.join(st[i], "set", "MirelArchive.jsonl")) as f:
            return sum(1 for line in f if line.endswith("\n") and '"file"' in line)
    except FileNotFoundError:
        return 0


try:
    if not os.path.exists(f"{A}/.done"):
        print(f"  recording {STATIONS} stations (once): {minutes} minutes each through a {PLAN_MINUTES}-minute plan, 2 at a time...")
        shutil.rmtree(A, ignore_errors=True)
        os.makedirs(A)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(data, "hour.wav"), "-t", str(minutes * 60),
                        "-c", "copy", wav], check=True)
        with ThreadPoolExecutor(2) as pool:
            list(pool.map(record, range(STATIONS)))
        open(f"{A}/.done", "w").close()
    cpu = []
    for i in range(STATIONS):
        u, s, e, m = open(f"{st[i]}/time.txt").read().split()[-4:]
        cpu.append((float(u) + float(s), float(e), int(m)))
    files = [recordings(i) for i in range(STATIONS)]
    n = sum(len(f) for f in files)
    size = sum(os.path.getsize(p) for f in files for p in f)
    print(f"  MirelRec per station ({minutes} min of audio to MP3 128 kbit/s): CPU " +
          " ".join(f"{c:.1f}" for c, _, _ in cpu) + " s")
    print(f"  CPU min {min(c for c, _, _ in cpu):.2f} s, mean {sum(c for c, _, _ in cpu) / STATIONS:.2f} s, "
          f"max {max(c for c, _, _ in cpu):.2f} s; peak RSS max {max(m for _, _, m in cpu) / 1024:.1f} MB")
    print(f"  {n} recordings, {size / 1e6:.0f} MB, {min(len(f) for f in files)}-{max(len(f) for f in files)} per station")

    def serve():
        dav = f"{A}/dav"
        shutil.rmtree(dav, ignore_errors=True)
        os.makedirs(dav)
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        with open(f"{A}/rclone.conf", "w") as f:
            f.write(f"[dav]\ntype = webdav\nurl = http://127.0.0.1:{port}\nvendor = other\n")
        p = start(["rclone", "serve", "webdav", dav, "--addr", f"127.0.0.1:{port}", "--config", "/dev/null"],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return p, dav
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("rclone serve webdav did not start")

    def ours():
        for i in range(STATIONS):
            for name in ("MirelArchive.jsonl", "MirelArchiveErr.txt"):
                try:
                    os.remove(os.path.join(st[i], "set", name))
                except FileNotFoundError:
                    pass
        server, dav = serve()
        args = [f"{bin_dir}/MirelArchive", "--transfers", str(TRANSFERS)]
        for i in range(STATIONS):
            args += ["--settings-dir", f"{st[i]}/set"]
        t0 = time.perf_counter()
        p = start(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        limit = t0 + 600
        while any(journalled(i) < len(files[i]) for i in range(STATIONS)):
            if p.poll() is not None or time.perf_counter() > limit:
                raise RuntimeError("MirelArchive did not copy every recording: " +
                                   open(f"{st[0]}/set/MirelArchiveErr.txt").read()[-500:])
            time.sleep(0.02)
        t = time.perf_counter() - t0
        end(p)
        for i in range(STATIONS):
            for f in files[i]:
                got = os.path.join(dav, f"st{i:02d}", os.path.basename(f))
                assert os.path.getsize(got) == os.path.getsize(f), got
        end(server)
        return t

    def tool():
        server, dav = serve()
        t0 = time.perf_counter()
        subprocess.run(["rclone", "--config", f"{A}/rclone.conf", "copy", A, "dav:copy", "--include", "/st*/out/*.mp3",
                        "--transfers", str(TRANSFERS)], check=True, preexec_fn=dies_with_us)
        t = time.perf_counter() - t0
        got = sum(len(fs) for _, _, fs in os.walk(f"{dav}/copy"))
        assert got == n, f"rclone copy made {got} files, not {n}"
        end(server)
        return t

    a, b = [], []
    for _ in range(runs):  # alternated, so neither has the warmer page cache throughout
        a.append(ours())
        b.append(tool())
    ma, mb = sum(a) / runs, sum(b) / runs
    print(f"  MirelArchive --transfers {TRANSFERS} (until journalled): " + " ".join(f"{x:.2f}" for x in a) + " s")
    print(f"  rclone copy --transfers {TRANSFERS}:                   " + " ".join(f"{x:.2f}" for x in b) + " s")
    print(f"{'archive 16 stations (mean)':32s} ours {ma:8.3f} s   tool {mb:8.3f} s   ratio {ma / mb:6.3f}")
finally:
    for p in children:
        end(p)
    shutil.rmtree(f"{A}/dav", ignore_errors=True)
