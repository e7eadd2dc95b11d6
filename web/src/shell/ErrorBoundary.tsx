import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { report_frontend_error } from "./errors";

type Variant = "page" | "section";

export function ErrorCard({ variant = "page", onReload }: { variant?: Variant; onReload?: () => void }) {
  const { t } = useTranslation();
  const frame = variant === "page" ? "mx-auto my-auto max-w-sm" : "max-w-xl";
  return (
    <div role="alert" className={`${frame} rounded-xl border border-line bg-surface-2 p-4 text-sm`}>
      <h2 className="font-semibold">{t("errorCard.title")}</h2>
      <p className="mt-1 text-muted">{t("errorCard.body")}</p>
      <button type="button" className="btn-secondary mt-3" onClick={() => (onReload ? onReload() : location.reload())}>
        {t("errorCard.reload")}
      </button>
    </div>
  );
}

interface Props {
  scope?: string;
  variant?: Variant;
  onReload?: () => void;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const stack = (info.componentStack ?? "").trim().split("\n").slice(0, 8).join("\n");
    const extra = [this.props.scope ? "scope=" + this.props.scope : "", stack].filter((p) => p !== "").join("\n");
    report_frontend_error("boundary", error, extra);
  }

  render() {
    if (this.state.failed) return <ErrorCard variant={this.props.variant ?? "page"} onReload={this.props.onReload} />;
    return this.props.children;
  }
}
