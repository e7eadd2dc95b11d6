import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Copy, Loader2 } from "lucide-react";
import { enroll_failure_text, type EnrollError, type SessionReadState, type StatusView } from "../status/model";

export interface SigninLink {
  url: string;
  reason: "browser" | "waiting";
}

interface Props {
  status: StatusView;
  readState: SessionReadState | null;
  available: boolean;
  working: boolean;
  link: SigninLink | null;
  error: EnrollError | null;
  success: boolean;
  onConnect: () => void;
}

function LinkFallback({ link }: { link: SigninLink }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(link.url);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch {
      setCopied(false);
    }
  };
  return (
    <div className="mt-2 text-xs" data-testid="link-fallback">
      <p role="status">{t(link.reason === "waiting" ? "enroll.linkFallback.waiting" : "enroll.linkFallback.text")}</p>
      <a
        href={link.url}
        target="_blank"
        rel="noopener noreferrer"
        className="mt-1 block select-all break-all rounded-md bg-surface-2 p-2 font-mono"
      >
        {link.url}
      </a>
      <button type="button" className="btn-secondary mt-2" onClick={copy}>
        <Copy size={12} />
        {t(copied ? "enroll.linkFallback.copied" : "enroll.linkFallback.copy")}
      </button>
    </div>
  );
}

export function EnrollCard(p: Props) {
  const { t } = useTranslation();
  const unenrolled = p.status.enrollment.state === "unenrolled";
  if (p.success) return <p className="px-5 py-3 text-sm text-ok">{t("enroll.success")}</p>;
  // The saved sign-in cannot be read: connecting anew keeps its file under a new name.
  if (unenrolled && p.readState === "unreadable")
    return (
      <section className="px-5 py-3" data-testid="enroll-unreadable">
        <p className="text-sm text-warn">{t("enroll.keychainUnreadable")}</p>
        {p.available ? (
          <>
            <p className="mt-2 text-xs text-muted">{t("enroll.setAsideHint")}</p>
            <button type="button" className="btn-secondary mt-2 w-full" disabled={p.working} onClick={p.onConnect}>
              {p.working ? <Loader2 size={14} className="animate-spin" /> : null}
              {p.working ? t("enroll.working") : t("enroll.setAside")}
            </button>
            {p.working && p.link ? <LinkFallback link={p.link} /> : null}
            {!p.working && p.error ? <p className="mt-2 text-xs text-muted">{enroll_failure_text(p.error, t)}</p> : null}
          </>
        ) : null}
      </section>
    );
  if (!unenrolled || p.readState === null || !p.available) return null;
  const label = p.working ? t("enroll.working") : p.error ? t("enroll.retry") : t("enroll.cta");
  return (
    <section className="border-t border-line px-5 py-3" data-testid="enroll-card">
      <button type="button" className="btn-primary w-full" disabled={p.working} onClick={p.onConnect}>
        {p.working ? <Loader2 size={14} className="animate-spin" /> : null}
        {label}
      </button>
      {p.working && p.link ? (
        <LinkFallback link={p.link} />
      ) : (
        <p className="mt-2 text-xs text-muted">{p.error ? enroll_failure_text(p.error, t) : t("enroll.hint")}</p>
      )}
    </section>
  );
}
