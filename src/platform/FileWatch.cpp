#include "platform/FileWatch.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace qvnt {

namespace {

constexpr unsigned kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

unsigned KernelMask(int what) {
    unsigned m = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (what & TFileChangeWatch::wName) m |= IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
    if (what & TFileChangeWatch::wContent) m |= IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
    return m;
}

} // namespace

// One inotify descriptor for the process, shared by every watch: folders
// watched by several (the database and the log share the data folder) get
// one kernel watch with the union of their masks.
struct TWatchRegistry {
    std::mutex Lock;
    int Fd = -2; // -2: not tried yet; -1: no inotify here
    std::vector<TFileChangeWatch *> Watches;

    // Never destroyed: watches held by other statics end after it.
    static TWatchRegistry &Get() {
        static TWatchRegistry *r = new TWatchRegistry;
        return *r;
    }

    int Descriptor() {
        if (Fd == -2) Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return Fd;
    }

    void Arm(TFileChangeWatch *w) {
        w->FWd = -1;
        const int fd = Descriptor();
        if (fd < 0) return;
        unsigned mask = w->FMask;
        for (const TFileChangeWatch *o : Watches)
            if (o != w && o->FFolder == w->FFolder) mask |= o->FMask;
        w->FWd = ::inotify_add_watch(fd, w->FFolder.constData(), mask);
        for (TFileChangeWatch *o : Watches)
            if (o != w && o->FFolder == w->FFolder) o->FWd = w->FWd;
    }

    void Drain() {
        if (Fd < 0) return;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(Fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
                at += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (TFileChangeWatch *w : Watches) w->FDirty = true;
                    continue;
                }
                const bool gone = ev->mask & kFolderGone;
                const char *name = ev->len ? ev->name : "";
                for (TFileChangeWatch *w : Watches) {
                    if (w->FWd != ev->wd) continue;
                    if (gone) {
                        w->FDirty = true;
                        w->FWd = -1; // armed again at the next look
                    } else if ((ev->mask & w->FMask) && std::strcmp(name, w->FName.constData()) == 0) {
                        w->FDirty = true;
                    }
                }
            }
        }
    }

    void Disarm(TFileChangeWatch *w) {
        if (w->FWd < 0 || Fd < 0) return;
        bool shared = false;
        for (const TFileChangeWatch *o : Watches) shared = shared || (o != w && o->FWd == w->FWd);
        if (!shared) ::inotify_rm_watch(Fd, w->FWd);
    }
};

TFileChangeWatch::TFileChangeWatch(const QString &fileName, int what, qint64 backstopMs)
    : FMask(KernelMask(what)), FBackstopMs(backstopMs) {
    const QFileInfo info(fileName);
    FFolder = QFile::encodeName(info.absolutePath());
    FName = QFile::encodeName(info.fileName());
    TWatchRegistry &r = TWatchRegistry::Get();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Watches.push_back(this);
    r.Arm(this);
}

TFileChangeWatch::~TFileChangeWatch() {
    TWatchRegistry &r = TWatchRegistry::Get();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Disarm(this);
    std::erase(r.Watches, this);
}

bool TFileChangeWatch::MaybeChanged() {
    TWatchRegistry &r = TWatchRegistry::Get();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Drain();
    // The real steady clock: a test clock that stands still must not stop
    // the backstop.
    using namespace std::chrono;
    const qint64 now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (FWd < 0) {
        // Armed before the look: a change from here on is reported, one
        // before it is what the caller's own look finds.
        r.Arm(this);
        FLastYes = now;
        FDirty = false;
        return true;
    }
    if (FDirty || (FBackstopMs > 0 && now - FLastYes >= FBackstopMs)) {
        FDirty = false;
        FLastYes = now;
        return true;
    }
    return false;
}

bool TFileChangeWatch::Reporting() const {
    TWatchRegistry &r = TWatchRegistry::Get();
    std::lock_guard<std::mutex> g(r.Lock);
    return FWd >= 0;
}

} // namespace qvnt
